#pragma once

#include "sender/CapturedFrame.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::platform::x11 {
class X11Connection;
}

namespace orvane::sender::x11 {

// A fixed number of shared-memory images the X server can read the screen into. A delivered
// frame holds its image until the last copy of its PixelBuffer is released, then the image
// returns to the pool and the pool's wake descriptor becomes readable. Frames may outlive the
// pool and its connection: the memory stays mapped until the frame lets go.
class ShmBufferPool {
public:
    // Throws platform::x11::X11Error when the server cannot share memory with this process.
    ShmBufferPool(platform::x11::X11Connection& connection, int width, int height, int count);
    // Detaches every image from the server; the connection must still exist.
    ~ShmBufferPool();
    ShmBufferPool(const ShmBufferPool&) = delete;
    ShmBufferPool& operator=(const ShmBufferPool&) = delete;

    // An image to read into, or -1 when all are held by frames.
    int acquire();
    // Gives an acquired image back without delivering it.
    void giveBack(int index);
    XImage* image(int index) const;
    // The frame's view of an acquired image; releasing it returns the image.
    std::shared_ptr<sender::PixelBuffer> pixelBuffer(int index);
    // Readable while an image was returned since the last drain().
    int wakeDescriptor() const;
    void drain();
    int freeCount() const;

private:
    struct Segment;
    struct State;
    class FrameBuffer;
    struct Slot {
        std::shared_ptr<Segment> segment;
        XShmSegmentInfo info{};
        XImage* image = nullptr;
    };

    platform::x11::X11Connection& connection_;
    int width_;
    int height_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::shared_ptr<State> state_;
};

} // namespace orvane::sender::x11
