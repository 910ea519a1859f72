#pragma once

#include "sender/CapturedFrame.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvane::sender {

// A developer's check of the reported dirty rectangles: keeps a copy of the previous frame,
// compares each new frame with it in 32-pixel tiles, and counts the tiles that changed although
// no reported rectangle covered them. Logs the counts about once a second while frames arrive.
// Used from one thread at a time (the capture queue); it has no lock.
class DirtyRectAuditor {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit DirtyRectAuditor(Clock clock = &std::chrono::steady_clock::now);

    void audit(PixelBuffer& buffer, const std::vector<DirtyRect>& reported);

    // The counts since the last report.
    std::int64_t frames() const { return frames_; }
    std::int64_t changedTiles() const { return changedTiles_; }
    std::int64_t missedTiles() const { return missedTiles_; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const;
    };

    std::unique_ptr<std::uint8_t, Free> previous_;
    int width_ = 0;
    int height_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t changedTiles_ = 0;
    std::int64_t missedTiles_ = 0;
    Clock clock_;
    std::chrono::steady_clock::time_point lastReport_;
};

} // namespace orvane::sender
