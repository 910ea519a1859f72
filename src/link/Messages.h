#pragma once

#include "link/SharedSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

namespace orvane::link {

// Every record on the wire is 32 bytes, little-endian, zero-filled where no field is named.
inline constexpr std::size_t recordSize = 32;
using Record = std::array<std::uint8_t, recordSize>;

inline constexpr std::uint32_t protocolVersion = 2;
inline constexpr std::uint32_t pixelFormatBGRA = 0x42475241; // 'BGRA'
inline constexpr std::uint32_t colorSpaceDisplayP3 = 1;
// A square with this side at four bytes a pixel takes 16384 x 16384 x 4 = 2^30 bytes, which still
// fits a 32-bit length.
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

// The values are written out because they are protocol codes: reordering the enumerators must not
// change them.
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

// The highest type code this build knows; codes 1 up to it are message types, the rest are not.
inline constexpr MessageType highestMessageType = MessageType::frameTiming;

// The wire layout, written once: where each field of a record sits (byte offset) and how many
// bytes it takes. Integers are little-endian; bytes no table names are zero. The codecs in
// WireFormat read and write only through these tables, and check each width against the value.
struct WireField {
    std::size_t offset = 0;
    std::size_t width = 0;
    constexpr std::size_t end() const { return offset + width; }
};

// Every record starts with its type code.
inline constexpr WireField typeField{0, 4};

namespace HelloLayout {
inline constexpr WireField type = typeField;
inline constexpr WireField magic{4, 4}; // 'O' 'R' 'V' 'N'
inline constexpr WireField version{8, 4};
inline constexpr WireField width{12, 4};
inline constexpr WireField height{16, 4};
inline constexpr WireField pixelFormat{20, 4};
inline constexpr WireField colorSpace{24, 4};
inline constexpr WireField offeredEncodings{28, 4}; // Encodings bits
} // namespace HelloLayout

namespace HelloReplyLayout {
inline constexpr WireField type = typeField;
inline constexpr WireField magic{4, 4};
inline constexpr WireField version{8, 4};
inline constexpr WireField acceptedEncodings{12, 4}; // Encodings bits, of those offered
} // namespace HelloReplyLayout

namespace FrameUpdateLayout {
inline constexpr WireField type = typeField;
inline constexpr WireField rectCount{4, 4};
inline constexpr WireField frameID{8, 8};
inline constexpr WireField captureTime{16, 8};
} // namespace FrameUpdateLayout

namespace UpdateRectLayout {
inline constexpr WireField type = typeField;
inline constexpr WireField x{4, 4};
inline constexpr WireField y{8, 4};
inline constexpr WireField width{12, 4};
inline constexpr WireField height{16, 4};
inline constexpr WireField format{20, 4}; // RectFormat
inline constexpr WireField payloadLength{24, 4};
} // namespace UpdateRectLayout

namespace AckLayout {
inline constexpr WireField type = typeField;
inline constexpr WireField glassDeltaMicros{4, 4}; // signed
inline constexpr WireField frameID{8, 8};
} // namespace AckLayout

namespace SettingsLayout {
inline constexpr WireField type = typeField;
inline constexpr WireField flags{4, 4};
inline constexpr WireField smoothMotionFloorMillis{8, 4};
// Bits of flags.
inline constexpr std::uint32_t showsStatisticsBit = 1u << 0;
inline constexpr std::uint32_t smoothMotionBit = 1u << 1;
inline constexpr std::uint32_t fixedRefreshRateBit = 1u << 2;
} // namespace SettingsLayout

namespace DisplayReportLayout {
inline constexpr WireField type = typeField;
inline constexpr WireField delayP50Micros{4, 4};
inline constexpr WireField delayP99Micros{8, 4};
inline constexpr WireField receivedFrames{12, 4};
inline constexpr WireField presentedFrames{16, 4};
inline constexpr WireField intervalMillis{20, 4};
inline constexpr WireField draws{24, 4};
inline constexpr WireField waitP50Micros{28, 4};
} // namespace DisplayReportLayout

namespace PaceReportLayout {
inline constexpr WireField type = typeField;
inline constexpr WireField unevenFrames{4, 4};
inline constexpr WireField comparedFrames{8, 4};
inline constexpr WireField pacingMicros{12, 4};
inline constexpr WireField intervalMillis{16, 4};
} // namespace PaceReportLayout

namespace TimingRequestLayout {
inline constexpr WireField type = typeField;
inline constexpr WireField durationMillis{4, 4};
} // namespace TimingRequestLayout

namespace FrameTimingLayout {
inline constexpr WireField type = typeField;
// Bits 0–15 drawnTogether, 16–30 targetAfterDrawTenths, 31 paced.
inline constexpr WireField packed{4, 4};
inline constexpr WireField frameID{8, 8};
inline constexpr WireField drawTime{16, 8};
inline constexpr WireField receivedBeforeDrawMicros{24, 4};
inline constexpr WireField glassAfterDrawMicros{28, 4}; // signed
inline constexpr std::uint32_t drawnTogetherMask = 0xFFFF;
inline constexpr unsigned targetShift = 16;
inline constexpr std::uint32_t targetMask = 0x7FFF; // after the shift
inline constexpr unsigned pacedShift = 31;
} // namespace FrameTimingLayout

// Each table's last field ends inside the record.
static_assert(HelloLayout::offeredEncodings.end() <= recordSize);
static_assert(HelloReplyLayout::acceptedEncodings.end() <= recordSize);
static_assert(FrameUpdateLayout::captureTime.end() <= recordSize);
static_assert(UpdateRectLayout::payloadLength.end() <= recordSize);
static_assert(AckLayout::frameID.end() <= recordSize);
static_assert(SettingsLayout::smoothMotionFloorMillis.end() <= recordSize);
static_assert(DisplayReportLayout::waitP50Micros.end() <= recordSize);
static_assert(PaceReportLayout::intervalMillis.end() <= recordSize);
static_assert(TimingRequestLayout::durationMillis.end() <= recordSize);
static_assert(FrameTimingLayout::glassAfterDrawMicros.end() <= recordSize);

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

// On common 64-bit platforms 4 padding bytes follow rectCount, so the struct takes 24 bytes for 20
// bytes of values. It cannot stand in for the wire layout by a raw copy.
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

// Seven 32-bit fields take 28 of a record's 32 bytes, which leaves room for one 32-bit message
// code and nothing more.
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
    // A plain number rather than a MessageType, so that it can also hold a code without an
    // enumerator.
    std::uint32_t code = 0;
    bool operator==(const IgnoredMessage&) const = default;
};

// What the sender's acknowledgement reader can receive; every other code is ignored.
using InboundMessage = std::variant<AckMessage, SharedSettings, DisplayReportMessage, PaceReportMessage,
                                    FrameTimingMessage, IgnoredMessage>;

} // namespace orvane::link
