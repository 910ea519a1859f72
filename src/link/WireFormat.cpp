#include "link/WireFormat.h"

#include "link/RowCodec.h"
#include "link/WireError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace orvane::link {

namespace {

constexpr std::uint8_t magic[4] = {'O', 'R', 'V', 'N'};

void putU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void putU64(std::uint8_t* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void putI32(std::uint8_t* at, std::int32_t value) {
    putU32(at, static_cast<std::uint32_t>(value));
}

std::uint32_t getU32(const Record& record, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | record[offset + static_cast<std::size_t>(i)];
    }
    return value;
}

std::uint64_t getU64(const Record& record, std::size_t offset) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | record[offset + static_cast<std::size_t>(i)];
    }
    return value;
}

std::int32_t getI32(const Record& record, std::size_t offset) {
    return static_cast<std::int32_t>(getU32(record, offset));
}

Record recordOf(MessageType type) {
    Record record{};
    putU32(record.data(), static_cast<std::uint32_t>(type));
    return record;
}

void expectType(const Record& record, MessageType type) {
    std::uint32_t code = WireFormat::typeCode(record);
    if (code != static_cast<std::uint32_t>(type)) {
        throw WireError::unexpectedMessage(code);
    }
}

// Code, magic and version: the checks shared by the hello and its reply, in their order.
void checkPreamble(const Record& record, MessageType type) {
    expectType(record, type);
    if (std::memcmp(record.data() + 4, magic, sizeof magic) != 0) {
        throw WireError::badMagic();
    }
    std::uint32_t version = getU32(record, 8);
    if (version != protocolVersion) {
        throw WireError::versionMismatch(version);
    }
}

std::uint32_t clampToU32(std::int64_t value) {
    if (value < 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// A scaled value as a u32 field: towards zero, clamped to the u32 range; NaN gives 0.
std::uint32_t scaledToU32(double scaled) {
    if (!(scaled > 0.0)) {
        return 0;
    }
    if (scaled >= 4294967295.0) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(scaled);
}

} // namespace

std::uint32_t WireFormat::typeCode(const Record& record) {
    return getU32(record, 0);
}

std::optional<MessageType> WireFormat::classify(std::uint32_t code) {
    if (code < static_cast<std::uint32_t>(MessageType::hello) ||
        code > static_cast<std::uint32_t>(MessageType::frameTiming)) {
        return std::nullopt;
    }
    return static_cast<MessageType>(code);
}

Record WireFormat::encodeHello(const HelloMessage& hello) {
    Record record = recordOf(MessageType::hello);
    std::memcpy(record.data() + 4, magic, sizeof magic);
    putU32(record.data() + 8, hello.version);
    putU32(record.data() + 12, hello.width);
    putU32(record.data() + 16, hello.height);
    putU32(record.data() + 20, hello.pixelFormat);
    putU32(record.data() + 24, hello.colorSpace);
    putU32(record.data() + 28, hello.encodings);
    return record;
}

HelloMessage WireFormat::decodeHello(const Record& record) {
    checkPreamble(record, MessageType::hello);
    HelloMessage hello;
    hello.version = getU32(record, 8);
    hello.width = getU32(record, 12);
    hello.height = getU32(record, 16);
    hello.pixelFormat = getU32(record, 20);
    hello.colorSpace = getU32(record, 24);
    hello.encodings = getU32(record, 28);
    bool sizeOK = hello.width >= 1 && hello.width <= maxDisplayDimension && hello.height >= 1 &&
                  hello.height <= maxDisplayDimension;
    if (hello.pixelFormat != pixelFormatBGRA || hello.colorSpace != colorSpaceDisplayP3 || !sizeOK) {
        throw WireError::unsupportedFormat();
    }
    return hello;
}

Record WireFormat::encodeHelloReply(std::uint32_t acceptedEncodings) {
    Record record = recordOf(MessageType::helloReply);
    std::memcpy(record.data() + 4, magic, sizeof magic);
    putU32(record.data() + 8, protocolVersion);
    putU32(record.data() + 12, acceptedEncodings);
    return record;
}

std::uint32_t WireFormat::checkHelloReply(const Record& record) {
    checkPreamble(record, MessageType::helloReply);
    return getU32(record, 12);
}

void WireFormat::encodeFrameUpdate(std::uint8_t* into, std::uint32_t rectCount, std::uint64_t frameID,
                                   std::uint64_t captureTime) {
    std::memset(into, 0, recordSize);
    putU32(into, static_cast<std::uint32_t>(MessageType::frameUpdate));
    putU32(into + 4, rectCount);
    putU64(into + 8, frameID);
    putU64(into + 16, captureTime);
}

Record WireFormat::encodeFrameUpdate(std::uint32_t rectCount, std::uint64_t frameID,
                                     std::uint64_t captureTime) {
    Record record;
    encodeFrameUpdate(record.data(), rectCount, frameID, captureTime);
    return record;
}

FrameUpdateHeader WireFormat::decodeFrameUpdate(const Record& record) {
    expectType(record, MessageType::frameUpdate);
    return {getU32(record, 4), getU64(record, 8), getU64(record, 16)};
}

void WireFormat::encodeUpdateRect(std::uint8_t* into, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                  std::uint32_t height) {
    // Wraps like the u32 field it fills; the receiver rejects any rectangle whose length disagrees.
    encodeUpdateRect(into, x, y, width, height, RectFormat::rawRows, width * height * 4u);
}

void WireFormat::encodeUpdateRect(std::uint8_t* into, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                  std::uint32_t height, RectFormat format, std::uint32_t payloadLength) {
    std::memset(into, 0, recordSize);
    putU32(into, static_cast<std::uint32_t>(MessageType::updateRect));
    putU32(into + 4, x);
    putU32(into + 8, y);
    putU32(into + 12, width);
    putU32(into + 16, height);
    putU32(into + 20, static_cast<std::uint32_t>(format));
    putU32(into + 24, payloadLength);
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
    rect.x = getU32(record, 4);
    rect.y = getU32(record, 8);
    rect.width = getU32(record, 12);
    rect.height = getU32(record, 16);
    rect.format = getU32(record, 20);
    rect.payloadLength = getU32(record, 24);
    return rect;
}

UpdateRectHeader WireFormat::checkUpdateRect(const Record& record, std::uint32_t displayWidth,
                                             std::uint32_t displayHeight, std::uint64_t bytesSoFar,
                                             std::uint64_t capacity, std::uint32_t acceptedEncodings) {
    UpdateRectHeader rect = decodeUpdateRect(record);
    // Written as differences so that no sum can overflow.
    if (rect.width == 0 || rect.height == 0 || rect.x >= displayWidth || rect.y >= displayHeight ||
        displayWidth - rect.x < rect.width || displayHeight - rect.y < rect.height) {
        throw WireError::rectOutOfBounds();
    }
    const bool compressed = rect.format == static_cast<std::uint32_t>(RectFormat::compressedRows) &&
                            (acceptedEncodings & Encodings::compressedRows) != 0;
    if (rect.format != static_cast<std::uint32_t>(RectFormat::rawRows) && !compressed) {
        throw WireError::unsupportedFormat();
    }
    // In 64 bits: a u32 product could wrap round to a small length that matches the field.
    const std::uint64_t pixels = std::uint64_t{rect.width} * rect.height * 4u;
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
    return std::uint64_t{rect.width} * rect.height * 4u;
}

Record WireFormat::encodeAck(std::uint64_t frameID, std::int32_t glassDeltaMicros) {
    Record record = recordOf(MessageType::ack);
    putI32(record.data() + 4, glassDeltaMicros);
    putU64(record.data() + 8, frameID);
    return record;
}

AckMessage WireFormat::decodeAck(const Record& record) {
    expectType(record, MessageType::ack);
    return {getU64(record, 8), getI32(record, 4)};
}

std::int32_t WireFormat::glassDeltaMicros(std::uint64_t glassTime, std::uint64_t now) {
    constexpr std::uint64_t upperLimit = 2'147'483'647'999ULL;
    constexpr std::uint64_t lowerLimit = 2'147'483'648'999ULL;
    // Unsigned magnitudes first: the clocks' difference can exceed what an i64 holds.
    if (glassTime >= now) {
        std::uint64_t d = glassTime - now;
        if (d > upperLimit) {
            return std::numeric_limits<std::int32_t>::max();
        }
        return static_cast<std::int32_t>(d / 1000);
    }
    std::uint64_t d = now - glassTime;
    if (d > lowerLimit) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(d / 1000));
}

double WireFormat::latencySeconds(std::uint64_t now, std::uint64_t captureTime,
                                  std::int32_t glassDeltaMicros) {
    double sinceCapture =
        now >= captureTime ? static_cast<double>(now - captureTime) : -static_cast<double>(captureTime - now);
    return sinceCapture / 1e9 + static_cast<double>(glassDeltaMicros) / 1e6;
}

Record WireFormat::encodeSettings(const SharedSettings& settings) {
    Record record = recordOf(MessageType::settings);
    std::uint32_t flags = (settings.showsStatistics ? 1u : 0u) | (settings.smoothMotion ? 2u : 0u) |
                          (settings.fixedRefreshRate ? 4u : 0u);
    putU32(record.data() + 4, flags);
    putU32(record.data() + 8, clampToU32(settings.smoothMotionFloorMillis));
    return record;
}

SharedSettings WireFormat::decodeSettings(const Record& record) {
    expectType(record, MessageType::settings);
    std::uint32_t flags = getU32(record, 4);
    SharedSettings settings;
    settings.showsStatistics = (flags & 1u) != 0;
    settings.smoothMotion = (flags & 2u) != 0;
    settings.fixedRefreshRate = (flags & 4u) != 0;
    settings.smoothMotionFloorMillis = std::min<std::uint32_t>(getU32(record, 8), 1000);
    return settings;
}

Record WireFormat::encodeDisplayReport(const DisplayReportMessage& report) {
    Record record = recordOf(MessageType::displayReport);
    putU32(record.data() + 4, report.delayP50Micros);
    putU32(record.data() + 8, report.delayP99Micros);
    putU32(record.data() + 12, report.receivedFrames);
    putU32(record.data() + 16, report.presentedFrames);
    putU32(record.data() + 20, report.intervalMillis);
    putU32(record.data() + 24, report.draws);
    putU32(record.data() + 28, report.waitP50Micros);
    return record;
}

DisplayReportMessage WireFormat::decodeDisplayReport(const Record& record) {
    expectType(record, MessageType::displayReport);
    DisplayReportMessage report;
    report.delayP50Micros = getU32(record, 4);
    report.delayP99Micros = getU32(record, 8);
    report.receivedFrames = getU32(record, 12);
    report.presentedFrames = getU32(record, 16);
    report.intervalMillis = getU32(record, 20);
    report.draws = getU32(record, 24);
    report.waitP50Micros = getU32(record, 28);
    return report;
}

Record WireFormat::encodePaceReport(const PaceReportMessage& report) {
    Record record = recordOf(MessageType::paceReport);
    putU32(record.data() + 4, report.unevenFrames);
    putU32(record.data() + 8, report.comparedFrames);
    putU32(record.data() + 12, report.pacingMicros);
    putU32(record.data() + 16, report.intervalMillis);
    return record;
}

PaceReportMessage WireFormat::decodePaceReport(const Record& record) {
    expectType(record, MessageType::paceReport);
    PaceReportMessage report;
    report.unevenFrames = getU32(record, 4);
    report.comparedFrames = getU32(record, 8);
    report.pacingMicros = getU32(record, 12);
    report.intervalMillis = getU32(record, 16);
    return report;
}

Record WireFormat::encodeTimingRequest(const TimingRequestMessage& request) {
    Record record = recordOf(MessageType::timingRequest);
    putU32(record.data() + 4, request.durationMillis);
    return record;
}

TimingRequestMessage WireFormat::decodeTimingRequest(const Record& record) {
    expectType(record, MessageType::timingRequest);
    return {getU32(record, 4)};
}

TimingRequestMessage WireFormat::timingRequestForSeconds(double seconds) {
    return {scaledToU32(seconds * 1000.0)};
}

Record WireFormat::encodeFrameTiming(const FrameTimingMessage& timing) {
    Record record = recordOf(MessageType::frameTiming);
    std::uint32_t target = std::min<std::uint32_t>(timing.targetAfterDrawTenths, 0x7FFF);
    std::uint32_t packed =
        std::uint32_t{timing.drawnTogether} | (target << 16) | (timing.paced ? 1u << 31 : 0u);
    putU32(record.data() + 4, packed);
    putU64(record.data() + 8, timing.frameID);
    putU64(record.data() + 16, timing.drawTime);
    putU32(record.data() + 24, timing.receivedBeforeDrawMicros);
    putI32(record.data() + 28, timing.glassAfterDrawMicros);
    return record;
}

FrameTimingMessage WireFormat::decodeFrameTiming(const Record& record) {
    expectType(record, MessageType::frameTiming);
    std::uint32_t packed = getU32(record, 4);
    FrameTimingMessage timing;
    timing.drawnTogether = static_cast<std::uint16_t>(packed & 0xFFFF);
    timing.targetAfterDrawTenths = static_cast<std::uint16_t>((packed >> 16) & 0x7FFF);
    timing.paced = (packed >> 31) != 0;
    timing.frameID = getU64(record, 8);
    timing.drawTime = getU64(record, 16);
    timing.receivedBeforeDrawMicros = getU32(record, 24);
    timing.glassAfterDrawMicros = getI32(record, 28);
    return timing;
}

InboundMessage WireFormat::classifyInbound(const Record& record) {
    std::uint32_t code = typeCode(record);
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
        return IgnoredMessage{code};
    }
}

std::uint32_t WireFormat::thousandths(double value) {
    return scaledToU32(std::round(value * 1000.0));
}

} // namespace orvane::link
