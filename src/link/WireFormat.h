#pragma once

#include "link/Messages.h"

#include <cstdint>
#include <optional>

namespace orvane::link {

// Pure codecs of the 32-byte records. Decoders that can fail throw WireError.
class WireFormat {
public:
    // The type code at offset 0.
    static std::uint32_t typeCode(const Record& record);
    // The known message type of a code, or none for 0 and codes above highestMessageType.
    static std::optional<MessageType> classify(std::uint32_t code);

    static Record encodeHello(const HelloMessage& hello);
    // Checks in order: code, magic, version, then pixel format / colour space / size.
    static HelloMessage decodeHello(const Record& record);
    // Offset 12 carries the encodings the receiver accepts of those offered (zero: base format).
    static Record encodeHelloReply(std::uint32_t acceptedEncodings = 0);
    // Checks in order: code, magic, version. Returns the accepted encodings as the reply states
    // them (the sender keeps only those it offered).
    static std::uint32_t checkHelloReply(const Record& record);

    static Record encodeFrameUpdate(std::uint32_t rectCount, std::uint64_t frameID,
                                    std::uint64_t captureTime);
    static FrameUpdateHeader decodeFrameUpdate(const Record& record);
    static Record encodeUpdateRect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                   std::uint32_t height);
    // Writes the same record into caller-owned storage (the sender's header area).
    static void encodeUpdateRect(std::uint8_t* into, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                 std::uint32_t height);
    static void encodeUpdateRect(std::uint8_t* into, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                 std::uint32_t height, RectFormat format, std::uint32_t payloadLength);
    static void encodeFrameUpdate(std::uint8_t* into, std::uint32_t rectCount, std::uint64_t frameID,
                                  std::uint64_t captureTime);
    static UpdateRectHeader decodeUpdateRect(const Record& record);
    // The checks a receiver applies to one rectangle of a frame update, in their order:
    // code, bounds, format, payload length, then the running total against the slot capacity.
    // Format 0 always; format 1 (compressed rows) only when acceptedEncodings has it, with a
    // payload of 1 up to the codec's worst case for the rectangle's pixels. The running total
    // (bytesSoFar, capacity) counts the pixels the slot holds, not the bytes that travelled.
    static UpdateRectHeader checkUpdateRect(const Record& record, std::uint32_t displayWidth,
                                            std::uint32_t displayHeight, std::uint64_t bytesSoFar,
                                            std::uint64_t capacity, std::uint32_t acceptedEncodings = 0);
    // width × height × 4: what the rectangle takes in a slot.
    static std::uint64_t pixelBytes(const UpdateRectHeader& rect);

    static Record encodeAck(std::uint64_t frameID, std::int32_t glassDeltaMicros);
    static AckMessage decodeAck(const Record& record);
    // (glass − now) in µs, truncated toward zero and clamped to the i32 range.
    static std::int32_t glassDeltaMicros(std::uint64_t glassTime, std::uint64_t now);
    // The sender's latency in seconds for an ack of a frame captured at captureTime.
    static double latencySeconds(std::uint64_t now, std::uint64_t captureTime, std::int32_t glassDeltaMicros);

    static Record encodeSettings(const SharedSettings& settings);
    // The floor arrives as min(field, 1000).
    static SharedSettings decodeSettings(const Record& record);

    static Record encodeDisplayReport(const DisplayReportMessage& report);
    static DisplayReportMessage decodeDisplayReport(const Record& record);
    static Record encodePaceReport(const PaceReportMessage& report);
    static PaceReportMessage decodePaceReport(const Record& record);

    static Record encodeTimingRequest(const TimingRequestMessage& request);
    static TimingRequestMessage decodeTimingRequest(const Record& record);
    // Seconds requested → durationMillis, truncated.
    static TimingRequestMessage timingRequestForSeconds(double seconds);

    static Record encodeFrameTiming(const FrameTimingMessage& timing);
    static FrameTimingMessage decodeFrameTiming(const Record& record);

    // The sender side's reading of any record; never fails.
    static InboundMessage classifyInbound(const Record& record);

    // value × 1000, rounded half away from zero, clamped to 0…4294967295 (report fields).
    static std::uint32_t thousandths(double value);
};

} // namespace orvane::link
