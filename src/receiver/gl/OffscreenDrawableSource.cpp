/*
 * Lends out framebuffers from a fixed ring and takes each back once it is dropped or the GPU has
 * finished with it. nextDrawable() marks an entry busy and wraps it in an OffscreenDrawable; after
 * the present, the completion queue's handler calls release(), which clears the mark and wakes a
 * waiting nextDrawable(). mutex_ guards the busy marks, the size and the counters, while GL work
 * is done outside it with the drawing context bound.
 */
#include "receiver/gl/OffscreenDrawableSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orvane::receiver::gl {

class OffscreenDrawableSource::OffscreenDrawable : public Drawable {
public:
    OffscreenDrawable(std::shared_ptr<OffscreenDrawableSource> source, int index, int width, int height,
                      int age)
        : source_(std::move(source))
        , index_(index)
        , width_(width)
        , height_(height)
        , age_(age) {}

    ~OffscreenDrawable() override {
        if (!presented_) {
            // Never used: the framebuffer is free again at once.
            source_->release(index_, 0, false);
        }
    }

    EGLSurface surface() const override { return EGL_NO_SURFACE; }
    Size prepare() override { return source_->prepare(index_, width_, height_); }
    void addPresentedHandler(std::function<void(std::uint64_t)> handler) override {
        handlers_.push_back(std::move(handler));
    }
    void present() override { presentAt(0); }
    int age() const override { return age_; }
    void presentAt(std::uint64_t hostTime) override {
        // Set first, so that the destructor does not free the entry while the GPU may still be
        // drawing into it.
        presented_ = true;
        source_->countPresent(index_);
        // Weakly: the completion thread must not end up owning (and ending) the source's device.
        auto finish = [weak = std::weak_ptr<OffscreenDrawableSource>(source_), index = index_,
                       handlers = handlers_](std::uint64_t time) {
            // Released before the handlers run, so a handler that asks the source for its count or
            // time already sees this present. The handlers are called even when the source is
            // gone.
            if (auto source = weak.lock()) {
                source->release(index, time, true);
            }
            for (const auto& handler : handlers) {
                handler(time);
            }
        };
        // finish has its own copy of the handlers, so handlers_ is still intact here. A false
        // return means finish was not called, so no handler runs twice.
        if (!source_->device_->completion().afterCommands(finish, hostTime)) {
            // No fence: the picture is dropped, which the handlers learn at once.
            source_->release(index_, 0, false);
            for (const auto& handler : handlers_) {
                handler(0);
            }
        }
        handlers_.clear();
    }

private:
    std::shared_ptr<OffscreenDrawableSource> source_;
    int index_;
    int width_;
    int height_;
    int age_;
    bool presented_ = false;
    std::vector<std::function<void(std::uint64_t)>> handlers_;
};

// A count of zero or less falls back to defaultCount. entries_ keeps its length from here on, so
// an index or pointer into it stays valid after mutex_ is released.
OffscreenDrawableSource::OffscreenDrawableSource(std::shared_ptr<GlDevice> device, int width, int height,
                                                 int count)
    : device_(std::move(device))
    , entries_(static_cast<std::size_t>(count > 0 ? count : defaultCount))
    , width_(width)
    , height_(height) {}

OffscreenDrawableSource::~OffscreenDrawableSource() {
    for (const Entry& entry : entries_) {
        entry.picture.destroyLater(device_->drawingContext());
    }
}

void OffscreenDrawableSource::setSize(int width, int height) {
    std::lock_guard guard(mutex_);
    width_ = width;
    height_ = height;
}

std::shared_ptr<Drawable> OffscreenDrawableSource::nextDrawable() {
    std::unique_lock lock(mutex_);
    // Fixed before the loop, so that wake-ups which find nothing free share one 100 ms budget
    // instead of each starting a new one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (;;) {
        // Without a positive size nothing is handed out, and the loop goes on waiting until the
        // deadline.
        if (width_ > 0 && height_ > 0) {
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                // Never the one last shown, so that it can still be read back.
                Entry& entry = entries_[i];
                if (!entry.busy && static_cast<int>(i) != lastPresented_) {
                    entry.busy = true;
                    // shared_from_this keeps the source alive as long as the drawable. The age is
                    // taken here, under the lock, against the presents counted so far.
                    return std::make_shared<OffscreenDrawable>(shared_from_this(), static_cast<int>(i),
                                                               width_, height_,
                                                               entry.picture.age(presents_, width_, height_));
                }
            }
        }
        if (freed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            return nullptr;
        }
    }
}

Drawable::Size OffscreenDrawableSource::prepare(int index, int width, int height) {
    // Called by the renderer with the drawing context bound; only the busy owner touches the entry.
    Entry* entry = nullptr;
    {
        std::lock_guard guard(mutex_);
        entry = &entries_[static_cast<std::size_t>(index)];
    }
    // Done without mutex_, so that the GL work does not hold up release() on the completion
    // thread.
    entry->picture.prepare(width, height);
    return Drawable::Size{width, height};
}

// Numbers a present when it is issued, whereas presentedCount_ grows when one is finished. The
// number stays with the entry's picture, and nextDrawable hands the running total to its age().
void OffscreenDrawableSource::countPresent(int index) {
    std::lock_guard guard(mutex_);
    presents_ += 1;
    entries_[static_cast<std::size_t>(index)].picture.presentedAs = presents_;
}

void OffscreenDrawableSource::release(int index, std::uint64_t presentedTime, bool shown) {
    {
        std::lock_guard guard(mutex_);
        // An entry that was shown is no longer busy but is now held back as lastPresented_, and
        // the one shown before it becomes available. With 1 last shown, releasing 2 as shown frees
        // 1, not 2. A dropped entry is available at once and leaves the last picture and its time
        // as they were.
        entries_[static_cast<std::size_t>(index)].busy = false;
        if (shown) {
            lastPresented_ = index;
            presentedCount_ += 1;
            lastPresentedTime_ = presentedTime;
        }
    }
    freed_.notify_all();
}

OffscreenDrawableSource::Picture OffscreenDrawableSource::lastPresented() {
    Picture picture;
    GLuint framebuffer = 0;
    {
        // mutex_ is let go before bind(): prepare() takes it while the context is bound, so
        // holding it here while waiting for the context could deadlock.
        std::lock_guard guard(mutex_);
        if (lastPresented_ < 0) {
            return picture;
        }
        const Entry& entry = entries_[static_cast<std::size_t>(lastPresented_)];
        // Held back from nextDrawable until another one is presented, so nothing draws into it.
        framebuffer = entry.picture.framebuffer;
        picture.width = entry.picture.width;
        picture.height = entry.picture.height;
    }
    auto binding = device_->drawingContext().bind();
    if (!binding.ok()) {
        // A fresh Picture, because picture already has a size but no pixels, and pixel() would
        // index into the empty vector.
        return {};
    }
    const std::size_t row = static_cast<std::size_t>(picture.width) * 4;
    std::vector<std::uint8_t> bottomUp(row * static_cast<std::size_t>(picture.height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    // Each row is a multiple of 4 bytes long, so this alignment adds no padding. The format below
    // puts blue in the lowest byte of each word, which is B, G, R, A in memory on a little-endian
    // host.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, picture.width, picture.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bottomUp.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    picture.bgra.resize(bottomUp.size());
    // GL returns the bottom row first, so the rows are reversed: with a height of 3, y = 0 copies
    // row 2 and y = 2 copies row 0.
    for (int y = 0; y < picture.height; ++y) {
        std::memcpy(picture.bgra.data() + row * static_cast<std::size_t>(y),
                    bottomUp.data() + row * static_cast<std::size_t>(picture.height - 1 - y), row);
    }
    return picture;
}

std::uint32_t OffscreenDrawableSource::Picture::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return 0;
    }
    // With a width of 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36. The hex bytes 10, 20,
    // 30, FF there give 0xFF302010.
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return static_cast<std::uint32_t>(bgra[at]) | static_cast<std::uint32_t>(bgra[at + 1]) << 8 |
           static_cast<std::uint32_t>(bgra[at + 2]) << 16 | static_cast<std::uint32_t>(bgra[at + 3]) << 24;
}

std::uint64_t OffscreenDrawableSource::presentedCount() {
    std::lock_guard guard(mutex_);
    return presentedCount_;
}

std::uint64_t OffscreenDrawableSource::lastPresentedTime() {
    std::lock_guard guard(mutex_);
    return lastPresentedTime_;
}

} // namespace orvane::receiver::gl
