#pragma once

#include "sender/CapturedFrame.h"

#include <cstdint>
#include <memory>

namespace orvane::tools {

// A BGRA image in ordinary memory with unpadded rows; reading needs no locking.
class HostPixelBuffer : public sender::PixelBuffer {
public:
    HostPixelBuffer(int width, int height);

    void lockForReading() override {}
    void unlockForReading() override {}
    const std::uint8_t* baseAddress() const override { return pixels_.get(); }
    int width() const override { return width_; }
    int height() const override { return height_; }
    std::size_t bytesPerRow() const override { return static_cast<std::size_t>(width_) * 4; }

    std::uint8_t* pixels() { return pixels_.get(); }

private:
    int width_;
    int height_;
    std::unique_ptr<std::uint8_t[]> pixels_;
};

} // namespace orvane::tools
