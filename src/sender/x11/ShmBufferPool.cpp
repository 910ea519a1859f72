#include "sender/x11/ShmBufferPool.h"

#include "platform/WakeDescriptor.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Error.h"

#include <X11/Xutil.h>
#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace orvane::sender::x11 {

// One System V segment mapped into this process.
struct ShmBufferPool::Segment {
    int id = -1;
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
    std::mutex mutex;
    std::vector<bool> inUse;
    platform::WakeDescriptor wake;
    void release(int index) {
        {
            std::lock_guard lock(mutex);
            inUse[static_cast<std::size_t>(index)] = false;
        }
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
    ~FrameBuffer() override { state_->release(index_); }

    // Ordinary mapped memory that nothing writes while a frame holds it.
    void lockForReading() override {}
    void unlockForReading() override {}
    const std::uint8_t* baseAddress() const override { return segment_->address; }
    int width() const override { return width_; }
    int height() const override { return height_; }
    std::size_t bytesPerRow() const override { return bytesPerRow_; }

private:
    std::shared_ptr<Segment> segment_;
    std::shared_ptr<State> state_;
    int width_;
    int height_;
    std::size_t bytesPerRow_;
    int index_;
};

ShmBufferPool::ShmBufferPool(platform::x11::X11Connection& connection, int width, int height, int count)
    : connection_(connection)
    , width_(width)
    , height_(height)
    , state_(std::make_shared<State>()) {
    Display* display = connection.display();
    if (!XShmQueryExtension(display)) {
        throw platform::x11::X11Error("The X server cannot share memory with Orvane (no MIT-SHM)");
    }
    state_->inUse.assign(static_cast<std::size_t>(count), false);
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    try {
        for (int i = 0; i < count; ++i) {
            auto slot = std::make_unique<Slot>();
            slot->image =
                XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &slot->info,
                                static_cast<unsigned>(width), static_cast<unsigned>(height));
            if (!slot->image) {
                throw platform::x11::X11Error("The X server cannot make a shared-memory image");
            }
            if (slot->image->bits_per_pixel != 32 || slot->image->byte_order != LSBFirst ||
                slot->image->red_mask != 0xFF0000 || slot->image->green_mask != 0xFF00 ||
                slot->image->blue_mask != 0xFF) {
                XDestroyImage(slot->image);
                throw platform::x11::X11Error("The X screen's pixels are not 32-bit BGRX");
            }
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
            const int error = connection.sync();
            // Marked for removal now: it goes away by itself once the server and every frame let go.
            ::shmctl(slot->segment->id, IPC_RMID, nullptr);
            if (error != 0 || connection.broken()) {
                slot->image->data = nullptr;
                XDestroyImage(slot->image);
                throw platform::x11::X11Error(
                    "The X server could not attach the capture's shared memory (X error " +
                    std::to_string(error) + ")");
            }
            slots_.push_back(std::move(slot));
        }
    } catch (...) {
        for (auto& slot : slots_) {
            XShmDetach(display, &slot->info);
            slot->image->data = nullptr;
            XDestroyImage(slot->image);
        }
        connection.sync();
        throw;
    }
}

ShmBufferPool::~ShmBufferPool() {
    Display* display = connection_.display();
    for (auto& slot : slots_) {
        if (!connection_.broken()) {
            XShmDetach(display, &slot->info);
        }
        slot->image->data = nullptr;
        XDestroyImage(slot->image);
    }
    connection_.sync();
}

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

void ShmBufferPool::giveBack(int index) {
    std::lock_guard lock(state_->mutex);
    state_->inUse[static_cast<std::size_t>(index)] = false;
}

XImage* ShmBufferPool::image(int index) const {
    return slots_[static_cast<std::size_t>(index)]->image;
}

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
