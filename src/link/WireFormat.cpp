/*
 * Translates between message structs and fixed-size little-endian records, and checks what
 * arrives. Encoders start from a zeroed record and fill it through the layout tables; decoders
 * first confirm the type code, then read through the same tables, so both directions share one set
 * of offsets. Most decoders check nothing beyond the type; the hello, its reply and the update
 * rectangles have further rules, and breaking one throws a WireError. No state is kept between
 * calls, so a running total such as the bytes used in a frame belongs to the caller.
 */
#include "link/WireFormat.h"

#include "link/RowCodec.h"
#include "link/WireError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace orvane::link {

namespace {

constexpr std::uint8_t magic[4] = {'O', 'R', 'V', 'N'};
// putMagic and checkPreamble take their byte count from the layout entry, so a wider entry would
// make them read past this array.
static_assert(sizeof magic == HelloLayout::magic.width && sizeof magic == HelloReplyLayout::magic.width);

// A field written and read through its table entry: the width must be the value's size.
template <WireField field, typename T> void put(std::uint8_t* into, T value) {
    // A value of the wrong type fails to compile instead of being cut short or spilling into the
    // next field.
    static_assert(std::is_integral_v<T> && field.width == sizeof(T), "field width and value size differ");
    static_assert(field.end() <= recordSize);
    // Signed values are shifted as their unsigned bit pattern: an i32 of -2 goes out as FE FF FF
    // FF.
    const auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Lowest byte first, whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
        // Working bytewise also means that the field needs no alignment.
        into[field.offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

template <WireField field, typename T> T get(const Record& record) {
    static_assert(std::is_integral_v<T> && field.width == sizeof(T), "field width and value size differ");
    static_assert(field.end() <= recordSize);
    std::make_unsigned_t<T> bits = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one. The decrement
    // sits in the condition because an unsigned index could never fall below zero to end the loop.
    for (std::size_t i = sizeof(T); i-- > 0;) {
        bits = static_cast<std::make_unsigned_t<T>>((bits << 8) | record[field.offset + i]);
    }
    // The cast back to T restores the sign: FE FF FF FF read as an i32 is -2 again.
    return static_cast<T>(bits);
}

template <WireField field> void putMagic(std::uint8_t* into) {
    // Copied as four bytes in array order, not as an integer, so the letters appear in the record
    // as they are spelt.
    std::memcpy(into + field.offset, magic, field.width);
}

Record recordOf(MessageType type) {
    // The braces zero the whole record, so bytes that no field covers go out as 0 and not as
    // leftover memory.
    Record record{};
    put<typeField>(record.data(), static_cast<std::uint32_t>(type));
    return record;
}

// The guard at the start of the decoders: the same offsets mean different things in different
// messages, so no other field may be read before the type is known. The error carries the code
// that was found, known or not.
void expectType(const Record& record, MessageType type) {
    std::uint32_t code = WireFormat::typeCode(record);
    if (code != static_cast<std::uint32_t>(type)) {
        throw WireError::unexpectedMessage(code);
    }
}

// Code, magic and version: the checks shared by the hello and its reply, in their order.
template <WireField magicField, WireField versionField>
void checkPreamble(const Record& record, MessageType type) {
    // The order decides which error is reported. The version field means something only once type
    // and magic match, so a foreign peer is reported as such and not as an incompatible version.
    expectType(record, type);
    if (std::memcmp(record.data() + magicField.offset, magic, magicField.width) != 0) {
        throw WireError::badMagic();
    }
    std::uint32_t version = get<versionField, std::uint32_t>(record);
    // Only an equal version passes; older and newer peers are refused alike.
    if (version != protocolVersion) {
        throw WireError::versionMismatch(version);
    }
}

// Saturates instead of wrapping: -5 gives 0 and 5,000,000,000 gives 4294967295. A plain cast would
// turn -5 into 4294967291.
std::uint32_t clampToU32(std::int64_t value) {
    if (value < 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// A scaled value as a u32 field: towards zero, clamped to the u32 range; NaN gives 0.
std::uint32_t scaledToU32(double scaled) {
    // Written as a negated comparison because every comparison with NaN is false; "scaled <= 0.0"
    // would let NaN through to the cast.
    if (!(scaled > 0.0)) {
        return 0;
    }
    // Must come before the cast, since converting a double beyond the target's range is undefined
    // behaviour. Infinity ends here too.
    if (scaled >= 4294967295.0) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(scaled);
}

} // namespace

// Does not judge the code, so it can be used on a record of any type before a decoder is chosen.
std::uint32_t WireFormat::typeCode(const Record& record) {
    return get<typeField, std::uint32_t>(record);
}

std::optional<MessageType> WireFormat::classify(std::uint32_t code) {
    // A range test, which relies on the message codes running without gaps from hello to
    // highestMessageType. A new type beyond the end is recognised only once that constant is
    // raised.
    if (code < static_cast<std::uint32_t>(MessageType::hello) ||
        code > static_cast<std::uint32_t>(highestMessageType)) {
        return std::nullopt;
    }
    return static_cast<MessageType>(code);
}

Record WireFormat::encodeHello(const HelloMessage& hello) {
    Record record = recordOf(MessageType::hello);
    putMagic<HelloLayout::magic>(record.data());
    // The version comes from the message, whereas encodeHelloReply writes protocolVersion itself.
    // Nothing is validated here; the limits are applied by decodeHello.
    put<HelloLayout::version>(record.data(), hello.version);
    put<HelloLayout::width>(record.data(), hello.width);
    put<HelloLayout::height>(record.data(), hello.height);
    put<HelloLayout::pixelFormat>(record.data(), hello.pixelFormat);
    put<HelloLayout::colorSpace>(record.data(), hello.colorSpace);
    put<HelloLayout::offeredEncodings>(record.data(), hello.encodings);
    return record;
}

HelloMessage WireFormat::decodeHello(const Record& record) {
    // Throws before any field is taken over, so the version read below always equals
    // protocolVersion.
    checkPreamble<HelloLayout::magic, HelloLayout::version>(record, MessageType::hello);
    HelloMessage hello;
    hello.version = get<HelloLayout::version, std::uint32_t>(record);
    hello.width = get<HelloLayout::width, std::uint32_t>(record);
    hello.height = get<HelloLayout::height, std::uint32_t>(record);
    hello.pixelFormat = get<HelloLayout::pixelFormat, std::uint32_t>(record);
    hello.colorSpace = get<HelloLayout::colorSpace, std::uint32_t>(record);
    hello.encodings = get<HelloLayout::offeredEncodings, std::uint32_t>(record);
    // Both ends are inclusive: a side of 1 and a side of maxDisplayDimension pass, a side of 0
    // does not. A size out of range is reported as an unsupported format, like a wrong pixel
    // format or colour space. The encodings are not checked, so unknown bits reach the caller.
    bool sizeOK = hello.width >= 1 && hello.width <= maxDisplayDimension && hello.height >= 1 &&
                  hello.height <= maxDisplayDimension;
    if (hello.pixelFormat != pixelFormatBGRA || hello.colorSpace != colorSpaceDisplayP3 || !sizeOK) {
        throw WireError::unsupportedFormat();
    }
    return hello;
}

Record WireFormat::encodeHelloReply(std::uint32_t acceptedEncodings) {
    Record record = recordOf(MessageType::helloReply);
    putMagic<HelloReplyLayout::magic>(record.data());
    put<HelloReplyLayout::version>(record.data(), protocolVersion);
    put<HelloReplyLayout::acceptedEncodings>(record.data(), acceptedEncodings);
    return record;
}

std::uint32_t WireFormat::checkHelloReply(const Record& record) {
    checkPreamble<HelloReplyLayout::magic, HelloReplyLayout::version>(record, MessageType::helloReply);
    // Returned unmasked: bits that were never offered come through as well, so the caller has to
    // intersect the result with its own offer.
    return get<HelloReplyLayout::acceptedEncodings, std::uint32_t>(record);
}

void WireFormat::encodeFrameUpdate(std::uint8_t* into, std::uint32_t rectCount, std::uint64_t frameID,
                                   std::uint64_t captureTime) {
    // The storage belongs to the caller, must have room for recordSize bytes and may still hold an
    // earlier record, so it is cleared before the fields go in.
    std::memset(into, 0, recordSize);
    put<FrameUpdateLayout::type>(into, static_cast<std::uint32_t>(MessageType::frameUpdate));
    put<FrameUpdateLayout::rectCount>(into, rectCount);
    put<FrameUpdateLayout::frameID>(into, frameID);
    put<FrameUpdateLayout::captureTime>(into, captureTime);
}

Record WireFormat::encodeFrameUpdate(std::uint32_t rectCount, std::uint64_t frameID,
                                     std::uint64_t captureTime) {
    // Can stay uninitialised because the overload called next clears all of it.
    Record record;
    encodeFrameUpdate(record.data(), rectCount, frameID, captureTime);
    return record;
}

FrameUpdateHeader WireFormat::decodeFrameUpdate(const Record& record) {
    expectType(record, MessageType::frameUpdate);
    // Filled by position, so these reads must follow the order of the members in
    // FrameUpdateHeader. The rectangle count is passed on as received, without a limit.
    return {get<FrameUpdateLayout::rectCount, std::uint32_t>(record),
            get<FrameUpdateLayout::frameID, std::uint64_t>(record),
            get<FrameUpdateLayout::captureTime, std::uint64_t>(record)};
}

void WireFormat::encodeUpdateRect(std::uint8_t* into, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                  std::uint32_t height) {
    // Wraps like the u32 field it fills; the receiver rejects any rectangle whose length disagrees.
    encodeUpdateRect(into, x, y, width, height, RectFormat::rawRows, width * height * 4u);
}

void WireFormat::encodeUpdateRect(std::uint8_t* into, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                  std::uint32_t height, RectFormat format, std::uint32_t payloadLength) {
    // Clears recordSize bytes of the caller's storage, as for a frame update. Neither the geometry
    // nor the length is checked on this side; for compressed rows the length is that of the
    // compressed data, not of the pixels.
    std::memset(into, 0, recordSize);
    put<UpdateRectLayout::type>(into, static_cast<std::uint32_t>(MessageType::updateRect));
    put<UpdateRectLayout::x>(into, x);
    put<UpdateRectLayout::y>(into, y);
    put<UpdateRectLayout::width>(into, width);
    put<UpdateRectLayout::height>(into, height);
    put<UpdateRectLayout::format>(into, static_cast<std::uint32_t>(format));
    put<UpdateRectLayout::payloadLength>(into, payloadLength);
}

Record WireFormat::encodeUpdateRect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                    std::uint32_t height) {
    Record record;
    encodeUpdateRect(record.data(), x, y, width, height);
    return record;
}

UpdateRectHeader WireFormat::decodeUpdateRect(const Record& record) {
    expectType(record, MessageType::updateRect);
    UpdateRectHeader rect;
    rect.x = get<UpdateRectLayout::x, std::uint32_t>(record);
    rect.y = get<UpdateRectLayout::y, std::uint32_t>(record);
    rect.width = get<UpdateRectLayout::width, std::uint32_t>(record);
    rect.height = get<UpdateRectLayout::height, std::uint32_t>(record);
    // Kept as the raw number and not cast to RectFormat, so that an unknown format survives until
    // checkUpdateRect can refuse it.
    rect.format = get<UpdateRectLayout::format, std::uint32_t>(record);
    rect.payloadLength = get<UpdateRectLayout::payloadLength, std::uint32_t>(record);
    return rect;
}

// Judges one rectangle before its payload is accepted. bytesSoFar is a copy and is not advanced
// here: the caller adds pixelBytes of each accepted rectangle before checking the next, or the
// capacity test would see each one alone.
UpdateRectHeader WireFormat::checkUpdateRect(const Record& record, std::uint32_t displayWidth,
                                             std::uint32_t displayHeight, std::uint64_t bytesSoFar,
                                             std::uint64_t capacity, std::uint32_t acceptedEncodings) {
    UpdateRectHeader rect = decodeUpdateRect(record);
    // Written as differences so that no sum can overflow.
    if (rect.width == 0 || rect.height == 0 || rect.x >= displayWidth || rect.y >= displayHeight ||
        displayWidth - rect.x < rect.width || displayHeight - rect.y < rect.height) {
        // With a display 1920 wide, x 1900 and width 20 just fit, while width 30 ends here because
        // only 20 columns are left. Testing x against the display first keeps the subtraction from
        // wrapping.
        throw WireError::rectOutOfBounds();
    }
    // The format alone is not enough; the bit must have been accepted for this connection. With
    // the default of 0 accepted encodings, compressed rows are refused as unsupported, just like
    // an unknown format.
    const bool compressed = rect.format == static_cast<std::uint32_t>(RectFormat::compressedRows) &&
                            (acceptedEncodings & Encodings::compressedRows) != 0;
    if (rect.format != static_cast<std::uint32_t>(RectFormat::rawRows) && !compressed) {
        throw WireError::unsupportedFormat();
    }
    // In 64 bits: a u32 product could wrap round to a small length that matches the field.
    const std::uint64_t pixels = std::uint64_t{rect.width} * rect.height * 4u;
    // The length of compressed data cannot be known beforehand, so it is held to a range; raw rows
    // must match exactly. A raw 10 by 5 rectangle has to announce 200 bytes, no more and no less.
    if (compressed) {
        // Nothing shorter than a frame header decodes, nothing longer than the worst case is needed.
        if (rect.payloadLength == 0 || rect.payloadLength > RowCodec::bound(pixels)) {
            throw WireError::payloadMismatch();
        }
    } else if (rect.payloadLength != pixels) {
        throw WireError::payloadMismatch();
    }
    // The slot holds the pixels, whatever travelled.
    if (bytesSoFar > capacity || capacity - bytesSoFar < pixels) {
        throw WireError::frameTooLarge();
    }
    return rect;
}

std::uint64_t WireFormat::pixelBytes(const UpdateRectHeader& rect) {
    // Widened before multiplying: 65536 × 16384 × 4 is 4294967296, which would come out as 0 in 32
    // bits.
    return std::uint64_t{rect.width} * rect.height * 4u;
}

Record WireFormat::encodeAck(std::uint64_t frameID, std::int32_t glassDeltaMicros) {
    Record record = recordOf(MessageType::ack);
    put<AckLayout::glassDeltaMicros>(record.data(), glassDeltaMicros);
    put<AckLayout::frameID>(record.data(), frameID);
    return record;
}

AckMessage WireFormat::decodeAck(const Record& record) {
    expectType(record, MessageType::ack);
    // By position again: the frame ID comes first in AckMessage, although encodeAck writes the
    // delta first. The order of the writes is irrelevant, since each goes to its own offset.
    return {get<AckLayout::frameID, std::uint64_t>(record),
            get<AckLayout::glassDeltaMicros, std::int32_t>(record)};
}

std::int32_t WireFormat::glassDeltaMicros(std::uint64_t glassTime, std::uint64_t now) {
    // The largest nanosecond differences whose whole microseconds still fit an i32: 2147483647
    // upwards and 2147483648 downwards. The last 999 ns are included because the division drops
    // them.
    constexpr std::uint64_t upperLimit = 2'147'483'647'999ULL;
    constexpr std::uint64_t lowerLimit = 2'147'483'648'999ULL;
    // Unsigned magnitudes first: the clocks' difference can exceed what an i64 holds.
    if (glassTime >= now) {
        std::uint64_t d = glassTime - now;
        if (d > upperLimit) {
            return std::numeric_limits<std::int32_t>::max();
        }
        // Division of the magnitude truncates toward zero on both sides: 1500 ns ahead gives 1,
        // and 1500 ns behind gives -1 through the branch below.
        return static_cast<std::int32_t>(d / 1000);
    }
    std::uint64_t d = now - glassTime;
    if (d > lowerLimit) {
        return std::numeric_limits<std::int32_t>::min();
    }
    // Negated in 64 bits, because a magnitude of 2147483648 has no positive i32 form although its
    // negative is the i32 minimum.
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(d / 1000));
}

double WireFormat::latencySeconds(std::uint64_t now, std::uint64_t captureTime,
                                  std::int32_t glassDeltaMicros) {
    // Subtracts the smaller time from the larger and adds the sign afterwards, since an unsigned
    // difference would wrap to a huge value if the capture time lay ahead of now.
    double sinceCapture =
        now >= captureTime ? static_cast<double>(now - captureTime) : -static_cast<double>(captureTime - now);
    // Nanoseconds and microseconds are both brought to seconds: an ack handled 10 ms after capture
    // with a delta of 5000 µs gives 0.010 + 0.005 = 0.015. A negative delta shortens the result.
    return sinceCapture / 1e9 + static_cast<double>(glassDeltaMicros) / 1e6;
}

Record WireFormat::encodeSettings(const SharedSettings& settings) {
    Record record = recordOf(MessageType::settings);
    std::uint32_t flags = (settings.showsStatistics ? SettingsLayout::showsStatisticsBit : 0u) |
                          (settings.smoothMotion ? SettingsLayout::smoothMotionBit : 0u) |
                          (settings.fixedRefreshRate ? SettingsLayout::fixedRefreshRateBit : 0u);
    put<SettingsLayout::flags>(record.data(), flags);
    // A negative floor is sent as 0. Large values are sent as they are up to the u32 limit; the
    // cap of 1000 is applied only on decoding, so 5000 comes back as 1000.
    put<SettingsLayout::smoothMotionFloorMillis>(record.data(), clampToU32(settings.smoothMotionFloorMillis));
    return record;
}

SharedSettings WireFormat::decodeSettings(const Record& record) {
    expectType(record, MessageType::settings);
    // Each switch is tested by its own bit, so flag bits unknown to this build are ignored and not
    // treated as an error.
    std::uint32_t flags = get<SettingsLayout::flags, std::uint32_t>(record);
    SharedSettings settings;
    settings.showsStatistics = (flags & SettingsLayout::showsStatisticsBit) != 0;
    settings.smoothMotion = (flags & SettingsLayout::smoothMotionBit) != 0;
    settings.fixedRefreshRate = (flags & SettingsLayout::fixedRefreshRateBit) != 0;
    settings.smoothMotionFloorMillis =
        std::min<std::uint32_t>(get<SettingsLayout::smoothMotionFloorMillis, std::uint32_t>(record), 1000);
    return settings;
}

// The fields are copied unscaled and unclamped, so the units must be right before the report gets
// here. A new field needs a line here and in decodeDisplayReport; if one is forgotten, nothing
// fails at run time and the value is lost.
Record WireFormat::encodeDisplayReport(const DisplayReportMessage& report) {
    Record record = recordOf(MessageType::displayReport);
    put<DisplayReportLayout::delayP50Micros>(record.data(), report.delayP50Micros);
    put<DisplayReportLayout::delayP99Micros>(record.data(), report.delayP99Micros);
    put<DisplayReportLayout::receivedFrames>(record.data(), report.receivedFrames);
    put<DisplayReportLayout::presentedFrames>(record.data(), report.presentedFrames);
    put<DisplayReportLayout::intervalMillis>(record.data(), report.intervalMillis);
    put<DisplayReportLayout::draws>(record.data(), report.draws);
    put<DisplayReportLayout::waitP50Micros>(record.data(), report.waitP50Micros);
    return record;
}

DisplayReportMessage WireFormat::decodeDisplayReport(const Record& record) {
    expectType(record, MessageType::displayReport);
    DisplayReportMessage report;
    report.delayP50Micros = get<DisplayReportLayout::delayP50Micros, std::uint32_t>(record);
    report.delayP99Micros = get<DisplayReportLayout::delayP99Micros, std::uint32_t>(record);
    report.receivedFrames = get<DisplayReportLayout::receivedFrames, std::uint32_t>(record);
    report.presentedFrames = get<DisplayReportLayout::presentedFrames, std::uint32_t>(record);
    report.intervalMillis = get<DisplayReportLayout::intervalMillis, std::uint32_t>(record);
    report.draws = get<DisplayReportLayout::draws, std::uint32_t>(record);
    report.waitP50Micros = get<DisplayReportLayout::waitP50Micros, std::uint32_t>(record);
    return report;
}

Record WireFormat::encodePaceReport(const PaceReportMessage& report) {
    Record record = recordOf(MessageType::paceReport);
    put<PaceReportLayout::unevenFrames>(record.data(), report.unevenFrames);
    put<PaceReportLayout::comparedFrames>(record.data(), report.comparedFrames);
    put<PaceReportLayout::pacingMicros>(record.data(), report.pacingMicros);
    put<PaceReportLayout::intervalMillis>(record.data(), report.intervalMillis);
    return record;
}

PaceReportMessage WireFormat::decodePaceReport(const Record& record) {
    expectType(record, MessageType::paceReport);
    // The values are taken as sent, including zero counts, so code that divides by one of them has
    // to test it first.
    PaceReportMessage report;
    report.unevenFrames = get<PaceReportLayout::unevenFrames, std::uint32_t>(record);
    report.comparedFrames = get<PaceReportLayout::comparedFrames, std::uint32_t>(record);
    report.pacingMicros = get<PaceReportLayout::pacingMicros, std::uint32_t>(record);
    report.intervalMillis = get<PaceReportLayout::intervalMillis, std::uint32_t>(record);
    return report;
}

Record WireFormat::encodeTimingRequest(const TimingRequestMessage& request) {
    Record record = recordOf(MessageType::timingRequest);
    put<TimingRequestLayout::durationMillis>(record.data(), request.durationMillis);
    return record;
}

TimingRequestMessage WireFormat::decodeTimingRequest(const Record& record) {
    expectType(record, MessageType::timingRequest);
    return {get<TimingRequestLayout::durationMillis, std::uint32_t>(record)};
}

TimingRequestMessage WireFormat::timingRequestForSeconds(double seconds) {
    // The fraction of a millisecond is dropped: 1.2345 s becomes 1234. Negative and NaN durations
    // become 0, and very long ones stop at the u32 maximum.
    return {scaledToU32(seconds * 1000.0)};
}

Record WireFormat::encodeFrameTiming(const FrameTimingMessage& timing) {
    Record record = recordOf(MessageType::frameTiming);
    using namespace FrameTimingLayout;
    // Saturates at the largest value the field can hold. Without this, the excess bits would spill
    // into the paced flag when the fields are joined.
    std::uint32_t target = std::min<std::uint32_t>(timing.targetAfterDrawTenths, targetMask);
    // Three values share one u32: drawnTogether in the low bits, the target above it and the paced
    // flag at pacedShift. The shifts and masks must match those in decodeFrameTiming.
    std::uint32_t packedBits = std::uint32_t{timing.drawnTogether} | (target << targetShift) |
                               (timing.paced ? 1u << pacedShift : 0u);
    put<packed>(record.data(), packedBits);
    put<frameID>(record.data(), timing.frameID);
    put<drawTime>(record.data(), timing.drawTime);
    put<receivedBeforeDrawMicros>(record.data(), timing.receivedBeforeDrawMicros);
    put<glassAfterDrawMicros>(record.data(), timing.glassAfterDrawMicros);
    return record;
}

FrameTimingMessage WireFormat::decodeFrameTiming(const Record& record) {
    expectType(record, MessageType::frameTiming);
    using namespace FrameTimingLayout;
    std::uint32_t packedBits = get<packed, std::uint32_t>(record);
    FrameTimingMessage timing;
    timing.drawnTogether = static_cast<std::uint16_t>(packedBits & drawnTogetherMask);
    // Shifted down first and masked afterwards, which removes the paced flag lying above the
    // target.
    timing.targetAfterDrawTenths = static_cast<std::uint16_t>((packedBits >> targetShift) & targetMask);
    timing.paced = (packedBits >> pacedShift) != 0;
    timing.frameID = get<frameID, std::uint64_t>(record);
    timing.drawTime = get<drawTime, std::uint64_t>(record);
    timing.receivedBeforeDrawMicros = get<receivedBeforeDrawMicros, std::uint32_t>(record);
    timing.glassAfterDrawMicros = get<glassAfterDrawMicros, std::int32_t>(record);
    return timing;
}

InboundMessage WireFormat::classifyInbound(const Record& record) {
    std::uint32_t code = typeCode(record);
    // Switches on the raw number, so codes outside the enumeration can be handled too. Each case
    // calls the decoder for that very code, which is why the type check inside cannot throw here.
    switch (code) {
    case static_cast<std::uint32_t>(MessageType::ack):
        return decodeAck(record);
    case static_cast<std::uint32_t>(MessageType::settings):
        return decodeSettings(record);
    case static_cast<std::uint32_t>(MessageType::displayReport):
        return decodeDisplayReport(record);
    case static_cast<std::uint32_t>(MessageType::paceReport):
        return decodePaceReport(record);
    case static_cast<std::uint32_t>(MessageType::frameTiming):
        return decodeFrameTiming(record);
    default:
        // Also reached by valid types that are not listed, such as a hello or an update rectangle.
        // The code is kept so that the caller can tell what was skipped.
        return IgnoredMessage{code};
    }
}

std::uint32_t WireFormat::thousandths(double value) {
    // Rounded before the conversion, which would otherwise truncate: 2.0006 gives 2001, not 2000.
    // Negative values and NaN end as 0.
    return scaledToU32(std::round(value * 1000.0));
}

} // namespace orvane::link
