#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvane::reliability {

// One 32-byte record laid out by hand, field by field, so that a hostile peer can put any
// value anywhere (the system's own codecs would refuse to write most of them).
class RawRecord {
public:
    static constexpr std::size_t size = 32;
    static constexpr std::uint32_t bgra = 0x42475241;

    explicit RawRecord(std::uint32_t type) { u32(0, type); }

    RawRecord& u32(std::size_t offset, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            bytes_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        return *this;
    }
    RawRecord& u64(std::size_t offset, std::uint64_t value) {
        u32(offset, static_cast<std::uint32_t>(value));
        return u32(offset + 4, static_cast<std::uint32_t>(value >> 32));
    }
    RawRecord& text(std::size_t offset, const char* four) {
        std::memcpy(bytes_.data() + offset, four, 4);
        return *this;
    }

    static RawRecord hello(std::uint32_t width, std::uint32_t height) {
        RawRecord record(1);
        record.text(4, "ORVN").u32(8, 2).u32(12, width).u32(16, height).u32(20, bgra).u32(24, 1);
        return record;
    }
    static RawRecord frameUpdate(std::uint32_t rectCount, std::uint64_t frameID, std::uint64_t captureTime) {
        RawRecord record(3);
        record.u32(4, rectCount).u64(8, frameID).u64(16, captureTime);
        return record;
    }
    // A rectangle with the payload length its size calls for, unless one is given.
    static RawRecord updateRect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
        RawRecord record(4);
        record.u32(4, x).u32(8, y).u32(12, width).u32(16, height).u32(24, width * height * 4);
        return record;
    }
    static RawRecord settings(std::uint32_t flags, std::uint32_t floorMillis) {
        RawRecord record(6);
        record.u32(4, flags).u32(8, floorMillis);
        return record;
    }
    static RawRecord timingRequest(std::uint32_t durationMillis) {
        RawRecord record(9);
        record.u32(4, durationMillis);
        return record;
    }

    const std::array<std::uint8_t, size>& bytes() const { return bytes_; }
    std::uint32_t u32At(std::size_t offset) const {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value |= static_cast<std::uint32_t>(bytes_[offset + i]) << (8 * i);
        }
        return value;
    }

private:
    std::array<std::uint8_t, size> bytes_{};
};

} // namespace orvane::reliability
