/*
 * A pixel buffer with a computable pattern and a gate that can hold a reader inside
 * lockForReading. A test closes the gate, lets another thread lock, waits until that thread is
 * held, and then opens the gate. Locking on the test's own thread while the gate is closed would
 * never return.
 */
#include "fakes/FakePixelBuffer.h"

#include <cstring>

namespace orvane::fakes {

FakePixelBuffer::FakePixelBuffer(int width, int height, std::size_t bytesPerRow)
    : width_(width)
    , height_(height)
    , bytesPerRow_(bytesPerRow != 0 ? bytesPerRow : static_cast<std::size_t>(width) * 4)
    , bytes_(bytesPerRow_ * static_cast<std::size_t>(height), 0) {}

void FakePixelBuffer::lockForReading() {
    locks_.fetch_add(1);
    std::unique_lock lock(gateLock_);
    // Tells waitUntilHeld that a reader has arrived, but only if the gate is closed; an open gate
    // lets the reader straight through.
    held_ = gateClosed_;
    gateChanged_.notify_all();
    gateChanged_.wait(lock, [this] { return !gateClosed_; });
    held_ = false;
}

void FakePixelBuffer::unlockForReading() {
    unlocks_.fetch_add(1);
}

const std::uint8_t* FakePixelBuffer::baseAddress() const {
    return withhold_ ? nullptr : bytes_.data();
}

std::uint32_t FakePixelBuffer::pattern(int x, int y, std::uint32_t seed) {
    std::uint32_t v = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^
                      static_cast<std::uint32_t>(y) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    v ^= v >> 15;
    // The top byte is always 0xFF, which is what sets pixels apart from the 0x5A padding.
    return v | 0xFF000000u; // opaque
}

void FakePixelBuffer::fill(std::uint32_t seed) {
    for (int y = 0; y < height_; ++y) {
        // Rows start bytesPerRow_ apart: at width 10 and 48 bytes per row, 40 bytes are pixels and
        // 8 padding. A row shorter than its pixels would make the padding size wrap around.
        std::uint8_t* row = bytes_.data() + static_cast<std::size_t>(y) * bytesPerRow_;
        for (int x = 0; x < width_; ++x) {
            const std::uint32_t value = pattern(x, y, seed);
            std::memcpy(row + static_cast<std::size_t>(x) * 4, &value, 4);
        }
        // Padding gets a value no pixel has, so that sending it would show.
        std::memset(row + static_cast<std::size_t>(width_) * 4, 0x5A,
                    bytesPerRow_ - static_cast<std::size_t>(width_) * 4);
    }
}

std::uint32_t FakePixelBuffer::pixel(int x, int y) const {
    std::uint32_t value = 0;
    std::memcpy(&value,
                bytes_.data() + static_cast<std::size_t>(y) * bytesPerRow_ + static_cast<std::size_t>(x) * 4,
                4);
    return value;
}

void FakePixelBuffer::closeGate() {
    std::lock_guard lock(gateLock_);
    gateClosed_ = true;
}

void FakePixelBuffer::openGate() {
    {
        std::lock_guard lock(gateLock_);
        gateClosed_ = false;
    }
    gateChanged_.notify_all();
}

// False means no reader was held before the time-out.
bool FakePixelBuffer::waitUntilHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(gateLock_);
    return gateChanged_.wait_for(lock, timeout, [this] { return held_; });
}

} // namespace orvane::fakes
