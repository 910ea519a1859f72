#pragma once

#include <cstdint>

namespace orvane::sender::x11 {

// When a capture may take its next frame, given the minimum frame interval. Frames come at
// most one interval apart on average, with one frame of slack, and never closer than
// `spacingShare` of the interval. Why not exactly one interval apart: a program drawing at
// the capture's own rate would then hand every later frame the lateness of its latest drawing
// (each frame waits for the one before it to be an interval old), so one late drawing would
// hold the latency up for good; with the shorter spacing it wears off within a few frames.
// Times are host times in nanoseconds, given by the caller.
class FrameSchedule {
public:
    static constexpr double spacingShare = 0.96;

    explicit FrameSchedule(std::uint64_t interval);

    // The earliest time of the next frame; 0 before the first.
    std::uint64_t earliest() const;
    // A frame was taken at `at`.
    void taken(std::uint64_t at);

private:
    std::uint64_t interval_;
    std::uint64_t spacing_;
    bool any_ = false;
    std::uint64_t last_ = 0;
    std::uint64_t due_ = 0; // when the next frame is due at exactly one frame per interval
};

} // namespace orvane::sender::x11
