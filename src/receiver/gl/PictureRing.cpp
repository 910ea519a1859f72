/*
 * Passes pictures from the render thread to the swap thread through a queue, and frees them for
 * drawing once they are done with. nextDrawable marks a picture busy, preparePicture readies its
 * texture, presentAt fences the drawing and queues a Swap, and runSwaps gives it to the target
 * when its time has come. The mutex guards the queue, the size and the busy flags, while GL calls
 * are made without it. Two fences order the GPU work of the two contexts: drawn makes the copy
 * wait for the drawing, and copied makes the next drawing wait for the copy.
 */
#include "receiver/gl/PictureRing.h"

#include "platform/ThreadName.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace orvane::receiver::gl {

// One turn of a picture, from its hand-out to its present or destruction. The size is that of the
// hand-out, so a resize meanwhile affects only later drawables.
class PictureRing::PictureDrawable : public Drawable {
public:
    PictureDrawable(std::shared_ptr<PictureRing> ring, int index, int width, int height, int age)
        : ring_(std::move(ring))
        , index_(index)
        , width_(width)
        , height_(height)
        , age_(age) {}

    ~PictureDrawable() override {
        if (!queued_) {
            // Never presented: the picture is free again at once.
            ring_->release(index_, nullptr);
        }
    }

    // The renderer draws into the picture's texture, so it needs no window surface.
    EGLSurface surface() const override { return EGL_NO_SURFACE; }
    Size prepare() override { return ring_->preparePicture(index_, width_, height_); }
    void addPresentedHandler(std::function<void(std::uint64_t)> handler) override {
        handlers_.push_back(std::move(handler));
    }
    int age() const override { return age_; }
    void setDamage(const std::vector<link::PixelRect>& changed) override { damage_ = changed; }
    void present() override { presentAt(0); }
    void presentAt(std::uint64_t hostTime) override {
        // From here on the swap side frees the picture; the destructor must not, since the picture
        // may still be waiting or being read.
        queued_ = true;
        Swap swap;
        swap.index = index_;
        swap.notBefore = hostTime;
        swap.damage = std::move(damage_);
        swap.handlers = std::move(handlers_);
        // The swap thread's context waits for the drawing on the GPU, not this thread.
        swap.drawn = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (swap.drawn != nullptr) {
            // Without the flush the fence could stay unsent in this context, and the swap
            // context's wait for it might not end.
            glFlush();
        } else {
            // With no fence to pass on, the drawing is finished here, and the null drawn tells
            // waitForDrawing that nothing is left to wait for.
            glFinish();
        }
        ring_->queueSwap(std::move(swap));
    }

private:
    std::shared_ptr<PictureRing> ring_;
    int index_;
    int width_;
    int height_;
    int age_;
    bool queued_ = false;
    std::optional<std::vector<link::PixelRect>> damage_;
    std::vector<std::function<void(std::uint64_t)>> handlers_;
};

// The swap context is made in the drawing context's share group, so that textures and fences made
// in one can be used in the other.
PictureRing::PictureRing(std::shared_ptr<GlDevice> device, std::shared_ptr<platform::HostClock> clock)
    : device_(std::move(device))
    , clock_(std::move(clock))
    , swapContext_(std::make_unique<GlContext>(device_->display(), &device_->drawingContext()))
    , pictures_(pictureCount) {}

PictureRing::~PictureRing() {
    // The thread must be gone first, because it uses pictures_ and the swap context.
    stop();
    for (const Picture& picture : pictures_) {
        picture.drawn.destroyLater(device_->drawingContext());
        if (picture.copied != nullptr) {
            // Captured by value: pictures_ may no longer exist when the deletion runs.
            device_->drawingContext().destroyLater([copied = picture.copied] { glDeleteSync(copied); });
        }
    }
    swapContext_.reset();
}

// The thread keeps a reference to target, which must therefore live until stop() has returned.
void PictureRing::start(Target& target) {
    {
        std::lock_guard guard(mutex_);
        stopping_ = false;
    }
    swapThread_ = std::thread([this, &target] { runSwaps(target); });
}

void PictureRing::stop() {
    {
        // Set under the lock; otherwise the swap thread could test the flag just before, miss the
        // notification and sleep on while join waits for it.
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (swapThread_.joinable()) {
        swapThread_.join();
    }
}

bool PictureRing::resize(int width, int height) {
    {
        std::lock_guard guard(mutex_);
        if (width <= 0 || height <= 0 || (width == width_ && height == height_)) {
            return false;
        }
        width_ = width;
        height_ = height;
    }
    // A nextDrawable that found no size yet is waiting for this.
    changed_.notify_all();
    return true;
}

Drawable::Size PictureRing::size() const {
    std::lock_guard guard(mutex_);
    return Drawable::Size{width_, height_};
}

void PictureRing::close() {
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool PictureRing::closed() const {
    std::lock_guard guard(mutex_);
    return closed_;
}

std::shared_ptr<Drawable> PictureRing::nextDrawable(const std::shared_ptr<void>& owner) {
    std::unique_lock lock(mutex_);
    // Fixed once, so that wakeups for other reasons, such as a queued swap, do not lengthen the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (;;) {
        if (closed_) {
            return nullptr;
        }
        if (width_ > 0 && height_ > 0) {
            for (std::size_t i = 0; i < pictures_.size(); ++i) {
                Picture& picture = pictures_[i];
                if (!picture.busy) {
                    picture.busy = true;
                    // Shares the owner's lifetime, so that the ring outlives its drawables.
                    return std::make_shared<PictureDrawable>(std::shared_ptr<PictureRing>(owner, this),
                                                             static_cast<int>(i), width_, height_,
                                                             picture.drawn.age(presents_, width_, height_));
                }
            }
        }
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            return nullptr;
        }
    }
}

Drawable::Size PictureRing::preparePicture(int index, int width, int height) {
    // Only the owner of a busy picture touches its drawing objects; the lock orders the rest.
    Picture* picture = nullptr;
    GLsync copied = nullptr;
    {
        std::lock_guard guard(mutex_);
        picture = &pictures_[static_cast<std::size_t>(index)];
        // Taken out of the picture under the lock, so that this call alone waits for the fence and
        // deletes it.
        copied = std::exchange(picture->copied, nullptr);
    }
    if (copied != nullptr) {
        // The swap thread's copy of what the picture held before must come first.
        glWaitSync(copied, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(copied);
    }
    const GLuint before = picture->drawn.texture;
    const int beforeWidth = picture->drawn.width;
    const int beforeHeight = picture->drawn.height;
    picture->drawn.prepare(width, height);
    // GL may give a new texture the name of a deleted one, so the size is compared too. The raised
    // generation makes bindForReading attach a new framebuffer.
    if (picture->drawn.texture != before || beforeWidth != width || beforeHeight != height) {
        picture->generation += 1;
    }
    return Drawable::Size{width, height};
}

void PictureRing::queueSwap(Swap swap) {
    {
        std::lock_guard guard(mutex_);
        // Numbered under the same lock as the push, so the numbers follow the order of the queue:
        // a picture, a black swap and another picture leave the two pictures with 1 and 2.
        if (swap.index >= 0) {
            presents_ += 1;
            pictures_[static_cast<std::size_t>(swap.index)].drawn.presentedAs = presents_;
        }
        swaps_.push_back(std::move(swap));
    }
    changed_.notify_all();
}

std::size_t PictureRing::queuedSwaps() const {
    std::lock_guard guard(mutex_);
    return swaps_.size();
}

void PictureRing::waitForDrawing(Swap& swap) const {
    if (swap.drawn != nullptr) {
        // The GPU does the waiting, not this thread. The fence is then used up, and clearing it
        // keeps it from being deleted twice.
        glWaitSync(swap.drawn, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(swap.drawn);
        swap.drawn = nullptr;
    }
}

const PictureRing::Picture& PictureRing::bindForReading(int index) {
    // The picture is busy until released: its fields are not written meanwhile.
    Picture& picture = pictures_[static_cast<std::size_t>(index)];
    // With generation at 3 and readGeneration at 1, a single remake catches up with both changes.
    if (picture.readGeneration != picture.generation) {
        // Framebuffers are not shared between contexts: the swap context has its own.
        if (picture.readFramebuffer != 0) {
            glDeleteFramebuffers(1, &picture.readFramebuffer);
        }
        glGenFramebuffers(1, &picture.readFramebuffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.readFramebuffer);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               picture.drawn.texture, 0);
        picture.readGeneration = picture.generation;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.readFramebuffer);
    return picture;
}

// Needs the picture bound by bindForReading, and unbinds it at the end. For a picture of 800 × 600
// and a target of 1000 × 500, the target is cleared to black and 800 × 500 pixels are copied
// unscaled from GL's lower left corner, which leaves 200 columns black.
void PictureRing::copyWhole(const Picture& picture, int width, int height) {
    if (width != picture.drawn.width || height != picture.drawn.height) {
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    const GLint w = std::min<GLint>(width, picture.drawn.width);
    const GLint h = std::min<GLint>(height, picture.drawn.height);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void PictureRing::release(int index, GLsync copied) {
    GLsync replaced = nullptr;
    {
        std::lock_guard guard(mutex_);
        Picture& picture = pictures_[static_cast<std::size_t>(index)];
        picture.busy = false;
        // A null copied leaves an earlier fence in place, so that the next draw still waits for
        // that copy. A fence that gets replaced is deleted after the lock is released.
        if (copied != nullptr) {
            replaced = std::exchange(picture.copied, copied);
        }
    }
    if (replaced != nullptr) {
        glDeleteSync(replaced);
    }
    changed_.notify_all();
}

// Call without the lock, which release takes itself. A black swap has no picture to free, but its
// handlers are still told.
void PictureRing::drop(Swap& swap) {
    if (swap.index >= 0) {
        release(swap.index, nullptr);
    }
    for (const auto& handler : swap.handlers) {
        handler(0);
    }
}

void PictureRing::runSwaps(Target& target) {
    platform::ThreadName::setCurrent("Orvane.swap");
    std::optional<GlContext::Binding> held = target.holdSwapContext(*swapContext_);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (swaps_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // Held until its time; the ones behind it wait their turn.
        if (const std::uint64_t notBefore = swaps_.front().notBefore; notBefore > clock_->now()) {
            clock_->waitUntil(changed_, lock, notBefore);
            continue;
        }
        Swap swap = std::move(swaps_.front());
        swaps_.pop_front();
        // show runs unlocked, so that the render thread can queue swaps meanwhile and the target
        // can call release.
        lock.unlock();
        target.show(std::move(swap));
        lock.lock();
    }
    // Pictures still waiting are dropped, which their handlers learn.
    std::deque<Swap> dropped = std::move(swaps_);
    // A moved-from deque has unspecified contents, so it is emptied explicitly.
    swaps_.clear();
    lock.unlock();
    // A binding held since the start is reused, since the context's mutex is not recursive. If
    // binding fails, the GL deletions are skipped but the swaps are still dropped.
    GlContext::Binding binding = held ? std::move(*held) : swapContext_->bind();
    for (Swap& swap : dropped) {
        if (binding.ok() && swap.drawn != nullptr) {
            glDeleteSync(swap.drawn);
        }
        drop(swap);
    }
    // These framebuffers exist only in the swap context, so the destructor's deletions in the
    // drawing context could not reach them.
    if (binding.ok()) {
        for (Picture& picture : pictures_) {
            if (picture.readFramebuffer != 0) {
                glDeleteFramebuffers(1, &picture.readFramebuffer);
                picture.readFramebuffer = 0;
            }
        }
    }
}

} // namespace orvane::receiver::gl
