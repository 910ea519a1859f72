/*
 * Produces pattern frames from a fixed set of reusable buffers. next takes a free buffer, brings
 * its old content up to date from the recorded changes, or redraws it whole when the record is too
 * short, and hands it out under a deleter that returns its index to the pool. Only the free list
 * is locked, since frames may be released on other threads; the history and held_ belong to the
 * thread calling next.
 */
#include "SyntheticFrames.h"

#include <algorithm>
#include <tuple>

namespace orvane::tools {

namespace {

constexpr std::size_t historyLength = 64;

} // namespace

SyntheticFrames::SyntheticFrames(SyntheticPattern::Kind kind, int width, int height, std::size_t poolSize)
    : pattern_(kind, width, height)
    , pool_(std::make_shared<Pool>()) {
    for (std::size_t i = 0; i < poolSize; ++i) {
        pool_->buffers.push_back(std::make_unique<HostPixelBuffer>(width, height));
        // Filled backwards because next takes from the back: with four buffers the list is 3, 2,
        // 1, 0 and buffer 0 goes out first.
        pool_->free.push_back(poolSize - 1 - i);
    }
    held_.resize(poolSize);
}

std::size_t SyntheticFrames::freeBuffers() const {
    std::lock_guard guard(pool_->lock);
    return pool_->free.size();
}

std::optional<sender::CapturedFrame> SyntheticFrames::next(std::uint64_t captureTime) {
    std::size_t index = 0;
    {
        std::lock_guard guard(pool_->lock);
        if (pool_->free.empty()) {
            return std::nullopt;
        }
        index = pool_->free.back();
        pool_->free.pop_back();
    }
    const std::uint64_t frame = frame_++;
    std::vector<link::PixelRect> changes = pattern_.changes(frame);
    history_.emplace_back(frame, changes);
    if (history_.size() > historyLength) {
        history_.pop_front();
    }

    std::optional<std::uint64_t>& shown = held_[index];
    HostPixelBuffer& buffer = *pool_->buffers[index];
    const link::PixelRect whole{0, 0, pattern_.width(), pattern_.height()};
    // Patching needs every change after the shown frame. At frame 100 the history holds 37 to 100,
    // so a buffer showing 36 can be patched, while one showing 35 lacks the changes of 36 and is
    // redrawn whole.
    const bool known = shown && !history_.empty() && history_.front().first <= *shown + 1;
    if (!known) {
        pattern_.draw(buffer.pixels(), buffer.bytesPerRow(), whole, frame);
    } else {
        // Everything that changed after the frame this buffer shows, drawn as it is now; an area
        // that changed in several of those frames is drawn once.
        std::vector<link::PixelRect> stale;
        for (const auto& [number, rects] : history_) {
            if (number > *shown) {
                stale.insert(stale.end(), rects.begin(), rects.end());
            }
        }
        // unique removes only neighbours, so the order compares all four fields to bring equal
        // rectangles together.
        std::sort(stale.begin(), stale.end(), [](const link::PixelRect& a, const link::PixelRect& b) {
            return std::tie(a.y, a.x, a.height, a.width) < std::tie(b.y, b.x, b.height, b.width);
        });
        stale.erase(std::unique(stale.begin(), stale.end()), stale.end());
        for (const link::PixelRect& rect : stale) {
            pattern_.draw(buffer.pixels(), buffer.bytesPerRow(), rect, frame);
        }
    }
    shown = frame;

    // Reports the changes since the previous frame only, not the longer stale list that this
    // buffer needed.
    std::vector<sender::DirtyRect> dirty;
    dirty.reserve(changes.size());
    for (const link::PixelRect& rect : changes) {
        dirty.push_back({static_cast<double>(rect.x), static_cast<double>(rect.y),
                         static_cast<double>(rect.width), static_cast<double>(rect.height)});
    }
    // The frame shares the buffer; when its last holder lets go the buffer returns to the pool.
    std::shared_ptr<sender::PixelBuffer> shared(&buffer, [pool = pool_, index](sender::PixelBuffer*) {
        std::lock_guard guard(pool->lock);
        pool->free.push_back(index);
    });
    return sender::CapturedFrame{std::move(shared), std::move(dirty), captureTime};
}

} // namespace orvane::tools
