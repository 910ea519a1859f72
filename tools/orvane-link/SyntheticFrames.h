#pragma once

#include "HostPixelBuffer.h"
#include "SyntheticPattern.h"
#include "sender/CapturedFrame.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvane::tools {

// Frames of a synthetic pattern in a small pool of buffers, with honest dirty rectangles.
// A buffer comes back to the pool when the last holder of its frame lets go; reusing it redraws
// only what changed since the frame it held. Call next from one thread.
class SyntheticFrames {
public:
    static constexpr std::size_t defaultPoolSize = 4;

    SyntheticFrames(SyntheticPattern::Kind kind, int width, int height,
                    std::size_t poolSize = defaultPoolSize);

    // The next frame, or none while every buffer is still held (the frame number then stays).
    std::optional<sender::CapturedFrame> next(std::uint64_t captureTime);

    const SyntheticPattern& pattern() const { return pattern_; }
    // Frames made so far; the next frame has this number.
    std::uint64_t frameNumber() const { return frame_; }
    std::size_t freeBuffers() const;

private:
    // Shared with every frame handed out, so that buffers outlive this object while held.
    struct Pool {
        std::vector<std::unique_ptr<HostPixelBuffer>> buffers;
        std::mutex lock;
        std::vector<std::size_t> free;
    };

    SyntheticPattern pattern_;
    std::shared_ptr<Pool> pool_;
    std::vector<std::optional<std::uint64_t>> held_; // the frame each buffer shows
    // The changes of recent frames, to bring an older buffer up to date.
    std::deque<std::pair<std::uint64_t, std::vector<link::PixelRect>>> history_;
    std::uint64_t frame_ = 0;
};

} // namespace orvane::tools
