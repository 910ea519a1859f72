#pragma once

#include "sender/CapturedFrame.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::platform::x11 {
class X11Connection;
}

namespace orvane::sender::x11 {

// A fixed number of shared-memory images of one area of the screen, each kept current by copying
// only what changed since it was last filled. The pool remembers per image the parts of the area
// that changed since then (in the area's pixel coordinates); refresh() copies just those parts
// from the screen. Where the server offers shared pixmaps (and `withPixmaps` asks for them) each
// image is also a pixmap, and the server copies the parts with one clipped XCopyArea; otherwise
// it reads the rows holding them with XShmGetImage.
//
// A delivered frame holds its image until the last copy of its PixelBuffer is released, then the
// image returns to the pool and the pool's wake descriptor becomes readable. Frames may outlive
// the pool and its connection: the memory stays mapped until the frame lets go. Everything but
// the release of a frame's hold belongs to one thread.
class ShmBufferPool {
public:
    // Every image starts out wholly changed. Throws platform::x11::X11Error when the server
    // cannot share memory with this process.
    ShmBufferPool(platform::x11::X11Connection& connection, int width, int height, int count,
                  bool withPixmaps = true);
    // Detaches every image from the server; the connection must still exist.
    ~ShmBufferPool();
    ShmBufferPool(const ShmBufferPool&) = delete;
    ShmBufferPool& operator=(const ShmBufferPool&) = delete;

    // An image to fill, or -1 when all are held by frames.
    int acquire();
    // Gives an acquired image back without delivering it.
    void giveBack(int index);
    XImage* image(int index) const;
    bool hasPixmaps() const { return hasPixmaps_; }
    int count() const { return static_cast<int>(slots_.size()); }

    // Adds a server region (area coordinates) to what every image lacks.
    void markChanged(XserverRegion changed);
    // Every image lacks everything, as after the area moved or a copy failed.
    void markAllChanged();
    // Adds a rectangle to what one image lacks: where something was drawn into it.
    void markChanged(int index, const XRectangle& rect);
    // Copies what the image lacks from the drawable, whose (x, y) is the area's corner, and
    // forgets it. The pixmap copy only reaches the memory once the server has handled it: the
    // caller waits for a reply before reading the image. False (with the error taken) when the
    // server refused a read.
    bool refresh(int index, Drawable from, int x, int y);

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
        Pixmap pixmap = 0;
        XserverRegion lacking = 0; // what changed on the screen since the image was last filled
    };
    bool readRows(Slot& slot, Drawable from, int x, int y);

    platform::x11::X11Connection& connection_;
    int width_;
    int height_;
    bool hasPixmaps_ = false;
    GC gc_ = nullptr;           // copies from the screen with everything drawn on it
    XserverRegion scratch_ = 0; // for markChanged of one rectangle
    std::vector<std::unique_ptr<Slot>> slots_;
    std::shared_ptr<State> state_;
};

} // namespace orvane::sender::x11
