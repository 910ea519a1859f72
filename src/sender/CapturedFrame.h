#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::sender {

// A rectangle as the capture reports it: fractional, in the frame's pixel coordinates.
struct DirtyRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const DirtyRect&) const = default;
};

// A captured BGRA image (4 bytes per pixel). Lock before reading the base address and unlock
// after; holding the object keeps the pixels valid.
class PixelBuffer {
public:
    virtual ~PixelBuffer() = default;
    virtual void lockForReading() = 0;
    virtual void unlockForReading() = 0;
    // Null when the memory cannot be had.
    virtual const std::uint8_t* baseAddress() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual std::size_t bytesPerRow() const = 0;
};

// One captured frame, a value; copies share the pixel buffer.
struct CapturedFrame {
    std::shared_ptr<PixelBuffer> pixelBuffer;
    std::vector<DirtyRect> dirtyRects;
    std::uint64_t captureTime = 0;
};

} // namespace orvane::sender
