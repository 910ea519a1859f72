#pragma once

#include "sender/CapturedFrame.h"
#include "sender/DirtyRegion.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace orvane::sender::x11::testing {

// Keeps the frames a capturer delivers, for a test thread to wait on. Kept frames hold their
// images, and the capture has only six: a collector that keeps fewer lets the capture go on.
class FrameCollector {
public:
    explicit FrameCollector(std::size_t keep = SIZE_MAX)
        : keep_(keep) {}

    // From now on keeps only the newest `keep` frames.
    void keepOnly(std::size_t keep) {
        std::lock_guard lock(mutex_);
        keep_ = keep;
    }

    void add(const sender::CapturedFrame& frame) {
        {
            std::lock_guard lock(mutex_);
            frames_.push_back(frame);
            if (frames_.size() > keep_) {
                frames_.erase(frames_.begin());
            }
            ++total_;
        }
        changed_.notify_all();
    }

    // Waits until at least `count` frames arrived since construction or clear(); false on timeout.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return total_ >= count; });
    }

    // Waits until `done` holds for the frames so far; false on timeout.
    bool waitUntil(const std::function<bool(const std::vector<sender::CapturedFrame>&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(frames_); });
    }

    // Waits until the frames delivered after the first `since` (as far as they are kept) satisfy
    // `done`; false on timeout.
    bool waitForFramesAfter(std::size_t since,
                            const std::function<bool(const std::vector<sender::CapturedFrame>&)>& done,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            if (total_ <= since) {
                return false;
            }
            const std::size_t newer = std::min(total_ - since, frames_.size());
            return done(std::vector<sender::CapturedFrame>(frames_.end() - static_cast<std::ptrdiff_t>(newer),
                                                           frames_.end()));
        });
    }

    // Frames delivered since construction or clear().
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return total_;
    }

    std::vector<sender::CapturedFrame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

    // Drops the frames so far (and so their images).
    void clear() {
        std::lock_guard lock(mutex_);
        frames_.clear();
        total_ = 0;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<sender::CapturedFrame> frames_;
    std::size_t keep_;
    std::size_t total_ = 0;
};

// B, G, R, X of one pixel of a frame.
inline std::uint32_t pixelAt(const sender::CapturedFrame& frame, int x, int y) {
    const std::uint8_t* p = frame.pixelBuffer->baseAddress() +
                            static_cast<std::size_t>(y) * frame.pixelBuffer->bytesPerRow() +
                            static_cast<std::size_t>(x) * 4;
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0] | (std::uint32_t{p[3]} << 24);
}

// True when the reported rectangles of `frames` together cover every pixel of `rect`.
inline bool covered(const std::vector<sender::CapturedFrame>& frames, int width, int height,
                    sender::DirtyRect rect) {
    sender::DirtyRegion reported(width, height, 1);
    for (const auto& frame : frames) {
        for (const auto& r : frame.dirtyRects) {
            reported.mark(r);
        }
    }
    sender::DirtyRegion wanted(width, height, 1);
    wanted.mark(rect);
    for (std::size_t i = 0; i < wanted.tiles().size(); ++i) {
        if (wanted.tiles()[i] && !reported.tiles()[i]) {
            return false;
        }
    }
    return true;
}

} // namespace orvane::sender::x11::testing
