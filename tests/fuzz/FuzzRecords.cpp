// Arbitrary bytes into every record decoder, the hello checks, the rectangle checks and the sender's
// classification, plus the arithmetic helpers. Besides not crashing, every accepted input must satisfy
// what the checks promise; a broken promise traps.

#include "link/RowCodec.h"
#include "link/WireError.h"
#include "link/WireFormat.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <variant>

namespace {

using namespace orvane::link;

// Traps instead of throwing, so the catch in throwsWireError cannot swallow a broken promise, and
// the check stays in builds that drop assert.
void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Reads fixed-size values from the front of the input, zeros once it runs out.
class Input {
public:
    // Keeps the pointer without copying, so the bytes must outlive the reader.
    Input(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size) {}

    template <typename T> T take() {
        T value{};
        // at_ stays at or below size_, so the subtraction cannot wrap. With the bytes 01 02 03
        // left, taking a 32-bit value copies those three and leaves the fourth zero, which is
        // 0x00030201 on a little-endian host. T must be a type that memcpy may fill.
        std::size_t n = std::min(sizeof value, size_ - at_);
        std::memcpy(&value, data_ + at_, n);
        at_ += n;
        return value;
    }

    Record record() {
        Record record{};
        // A short tail becomes a full record padded with zeros, and an exhausted input gives an
        // all-zero record with code 0, so loops test empty() to know when to stop.
        std::size_t n = std::min(record.size(), size_ - at_);
        std::memcpy(record.data(), data_ + at_, n);
        at_ += n;
        return record;
    }

    bool empty() const { return at_ >= size_; }
    std::size_t left() const { return size_ - at_; }
    // n can be a payload length from the wire that exceeds the rest; clamping it keeps at_ within
    // size_, which the subtractions in take, record and left rely on.
    void skip(std::size_t n) { at_ += std::min(n, left()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Reads four bytes, lowest first, without WireFormat, so the decoders are checked against an
// independent reading: 05 01 00 00 gives 5 + 256 = 261. The casts keep the shifts unsigned, as a
// bare byte would promote to a signed int.
std::uint32_t u32At(const Record& record, std::size_t offset) {
    return static_cast<std::uint32_t>(record[offset]) | static_cast<std::uint32_t>(record[offset + 1]) << 8 |
           static_cast<std::uint32_t>(record[offset + 2]) << 16 |
           static_cast<std::uint32_t>(record[offset + 3]) << 24;
}

// The named fields of a record must survive decode and encode; unnamed bytes are zero after it.
void requireSameFields(const Record& original, const Record& reencoded, std::size_t namedBytes) {
    // Bytes of the original past namedBytes are not compared, so an accepted record may carry
    // anything there. Passing too small a count would silently weaken the check.
    require(std::memcmp(original.data(), reencoded.data(), namedBytes) == 0);
    for (std::size_t i = namedBytes; i < recordSize; ++i) {
        require(reencoded[i] == 0);
    }
}

// Catches WireError alone; another exception type escapes and ends the run. fuzzOneRecord ignores
// the result because a rejection is a valid outcome, and the requirements that follow a decode
// inside f run just for accepted records.
template <typename F> bool throwsWireError(F&& f) {
    try {
        f();
    } catch (const WireError& error) {
        require(error.what()[0] != '\0');
        return true;
    }
    return false;
}

// With everyDecoder false only the decoder of the record's own code runs: the rejections of a wrong code
// are cheap to reach and throwing is what makes a run slow.
void fuzzOneRecord(const Record& record, std::uint32_t displayWidth, std::uint32_t displayHeight,
                   std::uint64_t bytesSoFar, std::uint64_t capacity, bool everyDecoder) {
    std::uint32_t code = WireFormat::typeCode(record);
    // For a record of code 4 with everyDecoder false, the three rectangle blocks run and the other
    // decoders are passed over.
    auto tries = [&](std::uint32_t decoderCode) { return everyDecoder || code == decoderCode; };
    require(code == u32At(record, 0));
    // The known codes are exactly 1 to 10; 0 and 11 must both come back empty.
    require(WireFormat::classify(code).has_value() == (code >= 1 && code <= 10));

    if (tries(1)) {
        throwsWireError([&] {
            HelloMessage hello = WireFormat::decodeHello(record);
            // With everyDecoder true this decoder also sees records of other codes, so code == 1
            // here checks that it refused them.
            require(code == 1 && hello.version == protocolVersion && hello.pixelFormat == pixelFormatBGRA &&
                    hello.colorSpace == colorSpaceDisplayP3);
            require(hello.width >= 1 && hello.width <= maxDisplayDimension);
            require(hello.height >= 1 && hello.height <= maxDisplayDimension);
            requireSameFields(record, WireFormat::encodeHello(hello), 32);
        });
    }
    if (tries(2)) {
        throwsWireError([&] {
            const std::uint32_t accepted = WireFormat::checkHelloReply(record);
            require(accepted == u32At(record, 12));
            requireSameFields(record, WireFormat::encodeHelloReply(accepted), 16);
        });
    }
    if (tries(3)) {
        throwsWireError([&] {
            FrameUpdateHeader header = WireFormat::decodeFrameUpdate(record);
            requireSameFields(
                record, WireFormat::encodeFrameUpdate(header.rectCount, header.frameID, header.captureTime),
                24);
        });
    }
    if (tries(4)) {
        throwsWireError([&] {
            UpdateRectHeader rect = WireFormat::decodeUpdateRect(record);
            // This decoder is held to its fields alone; position, size and capacity are tested
            // through checkUpdateRect in the next two blocks.
            require(code == 4 && rect.payloadLength == u32At(record, 24) && rect.format == u32At(record, 20));
        });
    }
    if (tries(4)) {
        // With compressed rows accepted: format 1 with 1 up to the codec's worst case, the slot
        // counting pixels; format 0 as before.
        throwsWireError([&] {
            UpdateRectHeader rect = WireFormat::checkUpdateRect(record, displayWidth, displayHeight,
                                                                bytesSoFar, capacity, Encodings::supported);
            // Widened before multiplying: in 32 bits, 65536 x 65536 would already wrap to 0. The
            // sums below are widened too, as x = 4294967295 with width 1 would wrap to 0 and seem
            // to fit.
            const std::uint64_t pixels = std::uint64_t{rect.width} * rect.height * 4;
            require(std::uint64_t{rect.x} + rect.width <= displayWidth);
            require(std::uint64_t{rect.y} + rect.height <= displayHeight);
            // Both numbers are arbitrary input, so bytesSoFar <= capacity must be tested first or
            // the subtraction could wrap. With capacity 100 and 40 bytes so far, at most 60 bytes
            // of pixels may be accepted.
            require(bytesSoFar <= capacity && pixels <= capacity - bytesSoFar);
            if (rect.format == 1) {
                require(rect.payloadLength >= 1 && rect.payloadLength <= RowCodec::bound(pixels));
            } else {
                require(rect.format == 0 && rect.payloadLength == pixels);
            }
            Record again;
            WireFormat::encodeUpdateRect(again.data(), rect.x, rect.y, rect.width, rect.height,
                                         static_cast<RectFormat>(rect.format), rect.payloadLength);
            requireSameFields(record, again, 28);
        });
    }
    if (tries(4)) {
        throwsWireError([&] {
            // Without the encodings argument compressed rows must be refused, so the payload
            // length has one legal value: a 2 x 3 rectangle needs 2 * 3 * 4 = 24 bytes.
            UpdateRectHeader rect =
                WireFormat::checkUpdateRect(record, displayWidth, displayHeight, bytesSoFar, capacity);
            require(rect.width >= 1 && rect.height >= 1 && rect.format == 0);
            require(std::uint64_t{rect.x} + rect.width <= displayWidth);
            require(std::uint64_t{rect.y} + rect.height <= displayHeight);
            require(rect.payloadLength == std::uint64_t{rect.width} * rect.height * 4);
            require(bytesSoFar <= capacity && rect.payloadLength <= capacity - bytesSoFar);
            requireSameFields(record, WireFormat::encodeUpdateRect(rect.x, rect.y, rect.width, rect.height),
                              28);
        });
    }
    if (tries(5)) {
        throwsWireError([&] {
            AckMessage ack = WireFormat::decodeAck(record);
            requireSameFields(record, WireFormat::encodeAck(ack.frameID, ack.glassDeltaMicros), 16);
        });
    }
    if (tries(6)) {
        throwsWireError([&] {
            SharedSettings settings = WireFormat::decodeSettings(record);
            require(settings.smoothMotionFloorMillis >= 0 && settings.smoothMotionFloorMillis <= 1000);
            Record again = WireFormat::encodeSettings(settings);
            // Settings are compared after a second decode instead of byte for byte, so what
            // decoding yields must be stable. The encoder may set just the low three bits of the
            // word at offset 4.
            require(WireFormat::decodeSettings(again) == settings);
            require((u32At(again, 4) & ~7u) == 0);
        });
    }
    if (tries(7)) {
        throwsWireError([&] {
            DisplayReportMessage report = WireFormat::decodeDisplayReport(record);
            requireSameFields(record, WireFormat::encodeDisplayReport(report), 32);
        });
    }
    if (tries(8)) {
        throwsWireError([&] {
            PaceReportMessage report = WireFormat::decodePaceReport(record);
            requireSameFields(record, WireFormat::encodePaceReport(report), 20);
        });
    }
    if (tries(9)) {
        throwsWireError([&] {
            TimingRequestMessage request = WireFormat::decodeTimingRequest(record);
            requireSameFields(record, WireFormat::encodeTimingRequest(request), 8);
        });
    }
    if (tries(10)) {
        throwsWireError([&] {
            FrameTimingMessage timing = WireFormat::decodeFrameTiming(record);
            require(timing.targetAfterDrawTenths <= 32767);
            requireSameFields(record, WireFormat::encodeFrameTiming(timing), 32);
        });
    }

    // Never fails, whatever the code; ignores exactly the codes it does not consume.
    InboundMessage inbound = WireFormat::classifyInbound(record);
    // classifyInbound runs outside throwsWireError, so an exception from it ends the run. Codes 1
    // to 4, 9 and unknown ones must come back as IgnoredMessage carrying the original code.
    bool consumed = code == 5 || code == 6 || code == 7 || code == 8 || code == 10;
    require(std::holds_alternative<IgnoredMessage>(inbound) != consumed);
    if (const auto* ignored = std::get_if<IgnoredMessage>(&inbound)) {
        require(ignored->code == code);
    }
}

// The receiver's reading of a connection: a hello, then frame updates whose rectangles are checked
// against the hello's display and one full display of slot, and unknown records skipped.
void fuzzConnection(Input& input) {
    HelloMessage hello;
    try {
        hello = WireFormat::decodeHello(input.record());
    } catch (const WireError&) {
        return;
    }
    // An accepted hello has bounded dimensions, so this product fits in 64 bits; it is the budget
    // that each frame update starts with anew.
    const std::uint64_t capacity = std::uint64_t{hello.width} * hello.height * 4;
    while (!input.empty()) {
        Record record = input.record();
        std::uint32_t code = WireFormat::typeCode(record);
        // An unknown code costs one record and reading goes on, while a known code other than 3, 6
        // or 9 ends the connection. Codes 6 and 9 have no payload to skip.
        if (!WireFormat::classify(code)) {
            continue;
        }
        if (code != 3 && code != 6 && code != 9) {
            return;
        }
        if (code != 3) {
            continue;
        }
        // The code is 3 by now, so the header must decode; a WireError here is outside the try and
        // would end the run.
        FrameUpdateHeader header = WireFormat::decodeFrameUpdate(record);
        std::uint64_t total = 0;
        try {
            // rectCount comes from the wire and can be huge, so the end of the input also stops
            // the loop.
            for (std::uint32_t i = 0; i < header.rectCount && !input.empty(); ++i) {
                UpdateRectHeader rect =
                    WireFormat::checkUpdateRect(input.record(), hello.width, hello.height, total, capacity);
                // Here the payload length equals the pixel size, as compressed rows are not
                // accepted. On a 2 x 1 display capacity is 8: one full rectangle uses it up, and a
                // second of at least one pixel is rejected.
                total += rect.payloadLength;
                require(total <= capacity);
                // Steps over the pixels so that the next record starts where the payload ends.
                input.skip(rect.payloadLength);
            }
        } catch (const WireError&) {
            return;
        }
    }
}

void fuzzArithmetic(Input& input) {
    auto glass = input.take<std::uint64_t>();
    auto now = input.take<std::uint64_t>();
    std::int32_t delta = WireFormat::glassDeltaMicros(glass, now);
    // Signed 128-bit arithmetic holds the difference of any two 64-bit values, including a glass
    // time before now. For glass 1000 and now 3500 it is -2500, and the division truncates toward
    // zero to -2. Results outside 32 bits are expected to saturate, not wrap.
    __int128 d = static_cast<__int128>(glass) - static_cast<__int128>(now);
    __int128 expected = d / 1000;
    if (expected > std::numeric_limits<std::int32_t>::max()) {
        expected = std::numeric_limits<std::int32_t>::max();
    }
    if (expected < std::numeric_limits<std::int32_t>::min()) {
        expected = std::numeric_limits<std::int32_t>::min();
    }
    require(delta == static_cast<std::int32_t>(expected));

    // Any bit pattern can arrive, including NaN and infinities. The two calls at the end have no
    // result to compare; they just have to cope with such values.
    auto value = input.take<double>();
    std::uint32_t t = WireFormat::thousandths(value);
    if (std::isnan(value) || value <= 0) {
        require(t == 0);
    } else if (std::isfinite(value) && value < 4294967.0) {
        // Rounding to nearest may be off by half: 1.2344 becomes 1234, 0.4 away. The limit keeps
        // value * 1000 below 4294967295; larger values and infinity are passed without a check of
        // the result.
        require(std::fabs(static_cast<double>(t) - value * 1000.0) <= 0.5);
    }
    (void)WireFormat::timingRequestForSeconds(value);
    (void)WireFormat::latencySeconds(glass, now, delta);
}

} // namespace

// Three passes read the same bytes, each with its own Input so that it starts from the first byte.
// The leading 24 bytes are thus limits for the first pass and part of the hello for the second.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        Input input(data, size);
        auto displayWidth = input.take<std::uint32_t>();
        auto displayHeight = input.take<std::uint32_t>();
        auto bytesSoFar = input.take<std::uint64_t>();
        auto capacity = input.take<std::uint64_t>();
        // Longer inputs serve the connection reader below.
        for (int i = 0; i < 64 && !input.empty(); ++i) {
            // The first four records go to every decoder, which tests the refusal of wrong codes;
            // up to 60 more run just the decoders of their own code.
            fuzzOneRecord(input.record(), displayWidth, displayHeight, bytesSoFar, capacity, i < 4);
        }
    }
    {
        Input input(data, size);
        fuzzConnection(input);
    }
    {
        Input input(data, size);
        fuzzArithmetic(input);
    }
    return 0;
}
