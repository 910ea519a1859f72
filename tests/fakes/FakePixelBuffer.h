#pragma once

#include "sender/CapturedFrame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orvane::fakes {

// A BGRA image in host memory standing in for a captured buffer. Rows may be padded; the
// base address can be withheld; reading can be held at a gate so that a test knows the reader
// is inside lockForReading and blocked there.
class FakePixelBuffer : public sender::PixelBuffer {
public:
    // bytesPerRow 0 means unpadded rows (width × 4).
    FakePixelBuffer(int width, int height, std::size_t bytesPerRow = 0);

    void lockForReading() override;
    void unlockForReading() override;
    const std::uint8_t* baseAddress() const override;
    int width() const override { return width_; }
    int height() const override { return height_; }
    std::size_t bytesPerRow() const override { return bytesPerRow_; }

    // The pixel every (x, y) gets from fill(seed), as B, G, R, A bytes in memory.
    static std::uint32_t pattern(int x, int y, std::uint32_t seed);
    void fill(std::uint32_t seed);
    std::uint32_t pixel(int x, int y) const;
    std::uint8_t* data() { return bytes_.data(); }

    void withholdBaseAddress(bool withhold) { withhold_ = withhold; }

    // While closed, lockForReading waits; waitUntilHeld tells when a reader has arrived there.
    void closeGate();
    void openGate();
    bool waitUntilHeld(std::chrono::milliseconds timeout);

    int lockCount() const { return locks_.load(); }
    int unlockCount() const { return unlocks_.load(); }

private:
    int width_;
    int height_;
    std::size_t bytesPerRow_;
    std::vector<std::uint8_t> bytes_;
    std::atomic<bool> withhold_{false};
    std::atomic<int> locks_{0};
    std::atomic<int> unlocks_{0};

    std::mutex gateLock_;
    std::condition_variable gateChanged_;
    bool gateClosed_ = false;
    bool held_ = false;
};

} // namespace orvane::fakes
