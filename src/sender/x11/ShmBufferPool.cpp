/*
 * Keeps a set of System V shared-memory images that the X server fills and that frames expose
 * without copying. The owner marks what changed on the screen, acquires an image, refreshes it,
 * and then gives it back or wraps it in a pixel buffer whose destruction frees it. The changes are
 * kept as one server region for each image, so an image that was held for several frames catches
 * up in one refresh. The in-use flags and the wake descriptor sit in a shared State, because a
 * buffer may be destroyed on another thread or after the pool.
 */
#include "sender/x11/ShmBufferPool.h"

#include "platform/WakeDescriptor.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Error.h"

#include <X11/Xutil.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace orvane::sender::x11 {

// One System V segment mapped into this process.
struct ShmBufferPool::Segment {
    int id = -1;
    // Stays null until shmat succeeds, so a segment that was never mapped is not detached.
    std::uint8_t* address = nullptr;
    ~Segment() {
        if (address) {
            ::shmdt(address);
        }
    }
};

// What frames and the pool share: which images are in use, and the descriptor that wakes the
// capture thread when one comes back.
struct ShmBufferPool::State {
    // Guards inUse: a frame may be released on another thread while the capture thread looks for a
    // free image.
    std::mutex mutex;
    std::vector<bool> inUse;
    platform::WakeDescriptor wake;
    void release(int index) {
        {
            std::lock_guard lock(mutex);
            inUse[static_cast<std::size_t>(index)] = false;
        }
        // Wakes only after the flag is cleared, so that the capture thread finds the image free
        // when it comes round.
        wake.wake();
    }
};

// A frame's hold on one image of the pool.
class ShmBufferPool::FrameBuffer : public sender::PixelBuffer {
public:
    FrameBuffer(std::shared_ptr<Segment> segment, std::shared_ptr<State> state, int width, int height,
                std::size_t bytesPerRow, int index)
        : segment_(std::move(segment))
        , state_(std::move(state))
        , width_(width)
        , height_(height)
        , bytesPerRow_(bytesPerRow)
        , index_(index) {}
    // Runs when the last shared_ptr to the buffer goes, on whatever thread that happens.
    ~FrameBuffer() override { state_->release(index_); }

    // Ordinary mapped memory that nothing writes while a frame holds it.
    void lockForReading() override {}
    void unlockForReading() override {}
    const std::uint8_t* baseAddress() const override { return segment_->address; }
    int width() const override { return width_; }
    int height() const override { return height_; }
    std::size_t bytesPerRow() const override { return bytesPerRow_; }

private:
    // Keeps the memory mapped for this frame even after the pool has detached and dropped its
    // slot.
    std::shared_ptr<Segment> segment_;
    std::shared_ptr<State> state_;
    int width_;
    int height_;
    std::size_t bytesPerRow_;
    int index_;
};

ShmBufferPool::ShmBufferPool(platform::x11::X11Connection& connection, int width, int height, int count,
                             bool withPixmaps)
    : connection_(connection)
    , width_(width)
    , height_(height)
    , state_(std::make_shared<State>()) {
    Display* display = connection.display();
    if (!XShmQueryExtension(display)) {
        throw platform::x11::X11Error("The X server cannot share memory with Orvane (no MIT-SHM)");
    }
    state_->inUse.assign(static_cast<std::size_t>(count), false);
    int major = 0, minor = 0;
    Bool sharedPixmaps = False;
    // Pixmaps need the caller's wish, the server's support and the ZPixmap layout, which is the
    // layout the images are created with.
    hasPixmaps_ = withPixmaps && XShmQueryVersion(display, &major, &minor, &sharedPixmaps) && sharedPixmaps &&
                  XShmPixmapFormat(display) == ZPixmap;
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    // The destructor does not run when the constructor throws, so the handler below undoes the
    // finished slots. The slot that fails is not in slots_ yet and cleans up after itself before
    // it throws.
    try {
        for (int i = 0; i < count; ++i) {
            // XShmCreateImage keeps a pointer to slot->info inside the image, so a slot must never
            // move in memory; hence one heap object for each instead of slots stored in the vector
            // itself.
            auto slot = std::make_unique<Slot>();
            slot->image =
                XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &slot->info,
                                static_cast<unsigned>(width), static_cast<unsigned>(height));
            if (!slot->image) {
                throw platform::x11::X11Error("The X server cannot make a shared-memory image");
            }
            // With these masks and the low byte first, a pixel of value 0x00112233 lies in memory
            // as 33 22 11 00, which is blue, green, red and one unused byte. The cursor drawing
            // relies on this order.
            if (slot->image->bits_per_pixel != 32 || slot->image->byte_order != LSBFirst ||
                slot->image->red_mask != 0xFF0000 || slot->image->green_mask != 0xFF00 ||
                slot->image->blue_mask != 0xFF) {
                XDestroyImage(slot->image);
                throw platform::x11::X11Error("The X screen's pixels are not 32-bit BGRX");
            }
            // Uses the image's own row length, which may include padding. A packed 1920×1080 image
            // takes 7680 × 1080 = 8,294,400 bytes.
            const std::size_t bytes =
                static_cast<std::size_t>(slot->image->bytes_per_line) * static_cast<std::size_t>(height);
            slot->segment = std::make_shared<Segment>();
            slot->segment->id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            if (slot->segment->id < 0) {
                XDestroyImage(slot->image);
                throw platform::x11::X11Error(std::string("Could not get shared memory for the capture: ") +
                                              std::strerror(errno));
            }
            void* address = ::shmat(slot->segment->id, nullptr, 0);
            // shmat reports failure as -1, not as null. The value is not stored in the segment,
            // whose destructor would otherwise try to detach it.
            if (address == reinterpret_cast<void*>(-1)) {
                ::shmctl(slot->segment->id, IPC_RMID, nullptr);
                XDestroyImage(slot->image);
                throw platform::x11::X11Error(std::string("Could not map shared memory for the capture: ") +
                                              std::strerror(errno));
            }
            slot->segment->address = static_cast<std::uint8_t*>(address);
            slot->info.shmid = slot->segment->id;
            slot->info.shmaddr = static_cast<char*>(address);
            slot->info.readOnly = False;
            slot->image->data = slot->info.shmaddr;
            XShmAttach(display, &slot->info);
            // A shared pixmap's rows are packed: it serves only where the image's rows are too.
            hasPixmaps_ = hasPixmaps_ && slot->image->bytes_per_line == width * 4;
            if (hasPixmaps_) {
                slot->pixmap = XShmCreatePixmap(display, connection.root(), slot->info.shmaddr, &slot->info,
                                                static_cast<unsigned>(width), static_cast<unsigned>(height),
                                                static_cast<unsigned>(depth));
            }
            // Waits until the server has handled the attach, and collects its error. The segment
            // may be marked for removal only after that, since a removed segment cannot be
            // attached everywhere.
            const int error = connection.sync();
            // Marked for removal now: it goes away by itself once the server and every frame let go.
            ::shmctl(slot->segment->id, IPC_RMID, nullptr);
            if (error != 0 || connection.broken()) {
                if (slot->pixmap) {
                    XFreePixmap(display, slot->pixmap);
                }
                XShmDetach(display, &slot->info);
                connection.sync();
                // The mapping belongs to the Segment, so the image gives up its pointer before it
                // is destroyed.
                slot->image->data = nullptr;
                XDestroyImage(slot->image);
                throw platform::x11::X11Error(
                    "The X server could not attach the capture's shared memory (X error " +
                    std::to_string(error) + ")");
            }
            slots_.push_back(std::move(slot));
        }
    } catch (...) {
        // The slots' regions are not made yet.
        for (auto& slot : slots_) {
            if (slot->pixmap) {
                XFreePixmap(display, slot->pixmap);
            }
            XShmDetach(display, &slot->info);
            slot->image->data = nullptr;
            XDestroyImage(slot->image);
        }
        connection.sync();
        throw;
    }
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors; // the windows' contents, not the root's background
    // Otherwise each XCopyArea would send exposure events back to this connection.
    values.graphics_exposures = False;
    gc_ = XCreateGC(display, connection.root(), GCSubwindowMode | GCGraphicsExposures, &values);
    scratch_ = XFixesCreateRegion(display, nullptr, 0);
    // The rectangle's sides are 16 bits wide; X11CaptureStream::start() admits no frame side above
    // 32767, so the casts keep the value.
    XRectangle all{0, 0, static_cast<unsigned short>(width), static_cast<unsigned short>(height)};
    for (auto& slot : slots_) {
        slot->lacking = XFixesCreateRegion(display, &all, 1);
    }
}

ShmBufferPool::~ShmBufferPool() {
    Display* display = connection_.display();
    XFreeGC(display, gc_); // frees Xlib's memory too; the request is dropped on a lost connection
    if (!connection_.broken()) {
        XFixesDestroyRegion(display, scratch_);
    }
    for (auto& slot : slots_) {
        if (!connection_.broken()) {
            XFixesDestroyRegion(display, slot->lacking);
            if (slot->pixmap) {
                XFreePixmap(display, slot->pixmap);
            }
            // Only the server lets go here. Frames that still hold the segment go on reading this
            // process's mapping.
            XShmDetach(display, &slot->info);
        }
        slot->image->data = nullptr;
        XDestroyImage(slot->image);
    }
    connection_.sync();
}

// Takes the first free image and marks it as held; with images 0 and 2 in use it returns 1. What
// the image lacks is untouched, so it must be refreshed before it is delivered.
int ShmBufferPool::acquire() {
    std::lock_guard lock(state_->mutex);
    for (std::size_t i = 0; i < state_->inUse.size(); ++i) {
        if (!state_->inUse[i]) {
            state_->inUse[i] = true;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Does not wake the capture thread, unlike the release of a frame: the caller is that thread, and
// a wake would only end its next wait for nothing.
void ShmBufferPool::giveBack(int index) {
    std::lock_guard lock(state_->mutex);
    state_->inUse[static_cast<std::size_t>(index)] = false;
}

XImage* ShmBufferPool::image(int index) const {
    return slots_[static_cast<std::size_t>(index)]->image;
}

// The union is computed on the server and needs no reply. It includes images held by frames, which
// have to catch up on this change once they return.
void ShmBufferPool::markChanged(XserverRegion changed) {
    Display* display = connection_.display();
    for (auto& slot : slots_) {
        XFixesUnionRegion(display, slot->lacking, slot->lacking, changed);
    }
}

void ShmBufferPool::markAllChanged() {
    Display* display = connection_.display();
    XRectangle all{0, 0, static_cast<unsigned short>(width_), static_cast<unsigned short>(height_)};
    for (auto& slot : slots_) {
        XFixesSetRegion(display, slot->lacking, &all, 1);
    }
}

void ShmBufferPool::markChanged(int index, const XRectangle& rect) {
    Display* display = connection_.display();
    // Xlib takes a pointer to a mutable rectangle.
    XRectangle copy = rect;
    XFixesSetRegion(display, scratch_, &copy, 1);
    Slot& slot = *slots_[static_cast<std::size_t>(index)];
    XFixesUnionRegion(display, slot.lacking, slot.lacking, scratch_);
}

bool ShmBufferPool::refresh(int index, Drawable from, int x, int y) {
    Display* display = connection_.display();
    Slot& slot = *slots_[static_cast<std::size_t>(index)];
    if (hasPixmaps_) {
        // The lacking region and the pixmap both count from the area's corner, so the clip origin
        // is 0, 0; x and y only shift the source.
        XFixesSetGCClipRegion(display, gc_, 0, 0, slot.lacking);
        XCopyArea(display, from, slot.pixmap, gc_, x, y, static_cast<unsigned>(width_),
                  static_cast<unsigned>(height_), 0, 0);
    } else if (!readRows(slot, from, x, y)) {
        return false;
    }
    // Forgotten only after a successful copy, so an image whose read was refused still lacks the
    // same parts. With pixmaps the copy may still be queued, but the server handles requests in
    // order and clips the copy before it empties the region.
    XFixesSetRegion(display, slot.lacking, nullptr, 0);
    return true;
}

// Without shared pixmaps the server can only read whole rows into the image at an offset (a
// shared image's rows are as long as the image is wide): it reads each run of rows that holds
// something the image lacks.
bool ShmBufferPool::readRows(Slot& slot, Drawable from, int x, int y) {
    Display* display = connection_.display();
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(display, slot.lacking, &count);
    std::vector<std::pair<int, int>> runs; // first row, end row
    for (int i = 0; i < count; ++i) {
        const int top = std::max<int>(rects[i].y, 0);
        const int bottom = std::min(rects[i].y + static_cast<int>(rects[i].height), height_);
        if (bottom > top) {
            runs.emplace_back(top, bottom);
        }
    }
    if (rects) {
        XFree(rects);
    }
    // Sorting by first row lets one pass join runs that overlap or touch. Rows 10–20, 15–30 and
    // 40–50 become 10–30 and 40–50, so two reads of 20 and 10 rows.
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& run : runs) {
        if (!merged.empty() && run.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, run.second);
        } else {
            merged.push_back(run);
        }
    }
    for (const auto& [top, bottom] : merged) {
        // A copy of the image's header that covers just this run. Its data pointer lies inside the
        // same segment, from which Xlib works out the offset the server writes to.
        XImage rows = *slot.image;
        rows.height = bottom - top;
        rows.data = slot.image->data + static_cast<std::ptrdiff_t>(top) * slot.image->bytes_per_line;
        if (!XShmGetImage(display, from, &rows, x, y + top, AllPlanes)) {
            // Takes the error here so that a later check does not blame another request for it.
            connection_.takeError();
            return false;
        }
    }
    return true;
}

// Call it once for each acquire(): the buffer frees the image when it is destroyed, so a second
// buffer would free it while the first is still being read.
std::shared_ptr<sender::PixelBuffer> ShmBufferPool::pixelBuffer(int index) {
    Slot& slot = *slots_[static_cast<std::size_t>(index)];
    return std::make_shared<FrameBuffer>(slot.segment, state_, width_, height_,
                                         static_cast<std::size_t>(slot.image->bytes_per_line), index);
}

int ShmBufferPool::wakeDescriptor() const {
    return state_->wake.fd();
}

void ShmBufferPool::drain() {
    state_->wake.drain();
}

int ShmBufferPool::freeCount() const {
    std::lock_guard lock(state_->mutex);
    int free = 0;
    for (bool used : state_->inUse) {
        free += used ? 0 : 1;
    }
    return free;
}

} // namespace orvane::sender::x11
