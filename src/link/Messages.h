#pragma once

#include "link/SharedSettings.h"

#include <array>
#include <cstdint>
#include <variant>

namespace orvane::link {

// Every record on the wire is 32 bytes, little-endian, zero-filled where no field is named.
inline constexpr std::size_t recordSize = 32;
using Record = std::array<std::uint8_t, recordSize>;

inline constexpr std::uint32_t protocolVersion = 2;
inline constexpr std::uint32_t pixelFormatBGRA = 0x42475241; // 'BGRA'
inline constexpr std::uint32_t colorSpaceDisplayP3 = 1;
inline constexpr std::uint32_t maxDisplayDimension = 16384;
inline constexpr std::uint16_t defaultPort = 47520;

// Payload encodings of an update rectangle (its `format`). Raw rows are what every peer speaks;
// the others are offered in the hello as bits of a set and used only once the reply accepts them.
enum class RectFormat : std::uint32_t {
    rawRows = 0,
    compressedRows = 1,
    move = 2,
};

// Bits of the encodings offered in the hello (offset 28) and accepted in its reply (offset 12).
namespace Encodings {
inline constexpr std::uint32_t compressedRows = 1u << 0;
inline constexpr std::uint32_t moves = 1u << 1;
// The encodings this build can write and read.
inline constexpr std::uint32_t supported = compressedRows;
} // namespace Encodings

enum class MessageType : std::uint32_t {
    hello = 1,
    helloReply = 2,
    frameUpdate = 3,
    updateRect = 4,
    ack = 5,
    settings = 6,
    displayReport = 7,
    paceReport = 8,
    timingRequest = 9,
    frameTiming = 10,
};

struct HelloMessage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixelFormat = pixelFormatBGRA;
    std::uint32_t colorSpace = colorSpaceDisplayP3;
    std::uint32_t version = protocolVersion;
    // The sender's offered encodings (Encodings bits); zero in the base format.
    std::uint32_t encodings = 0;
    bool operator==(const HelloMessage&) const = default;
};

struct FrameUpdateHeader {
    std::uint32_t rectCount = 0;
    std::uint64_t frameID = 0;
    std::uint64_t captureTime = 0;
    bool operator==(const FrameUpdateHeader&) const = default;
};

struct UpdateRectHeader {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t format = 0;
    std::uint32_t payloadLength = 0;
    bool operator==(const UpdateRectHeader&) const = default;
};

struct AckMessage {
    std::uint64_t frameID = 0;
    std::int32_t glassDeltaMicros = 0;
    bool operator==(const AckMessage&) const = default;
};

struct DisplayReportMessage {
    std::uint32_t delayP50Micros = 0;
    std::uint32_t delayP99Micros = 0;
    std::uint32_t receivedFrames = 0;
    std::uint32_t presentedFrames = 0;
    std::uint32_t intervalMillis = 0;
    std::uint32_t draws = 0;
    std::uint32_t waitP50Micros = 0;
    bool operator==(const DisplayReportMessage&) const = default;
};

struct PaceReportMessage {
    std::uint32_t unevenFrames = 0;
    std::uint32_t comparedFrames = 0;
    std::uint32_t pacingMicros = 0;
    std::uint32_t intervalMillis = 0;
    bool operator==(const PaceReportMessage&) const = default;
};

struct TimingRequestMessage {
    std::uint32_t durationMillis = 0;
    bool operator==(const TimingRequestMessage&) const = default;
};

struct FrameTimingMessage {
    std::uint64_t frameID = 0;
    std::uint64_t drawTime = 0;
    std::uint32_t receivedBeforeDrawMicros = 0;
    std::int32_t glassAfterDrawMicros = 0;
    std::uint16_t drawnTogether = 0;
    bool paced = false;
    std::uint16_t targetAfterDrawTenths = 0;
    bool operator==(const FrameTimingMessage&) const = default;
};

// A record the sender's reader does not consume.
struct IgnoredMessage {
    std::uint32_t code = 0;
    bool operator==(const IgnoredMessage&) const = default;
};

// What the sender's acknowledgement reader can receive; every other code is ignored.
using InboundMessage = std::variant<AckMessage, SharedSettings, DisplayReportMessage, PaceReportMessage,
                                    FrameTimingMessage, IgnoredMessage>;

} // namespace orvane::link
