#include "sender/x11/FrameSchedule.h"

#include <algorithm>

namespace orvane::sender::x11 {

FrameSchedule::FrameSchedule(std::uint64_t interval)
    : interval_(interval)
    , spacing_(static_cast<std::uint64_t>(static_cast<double>(interval) * spacingShare)) {}

std::uint64_t FrameSchedule::earliest() const {
    if (!any_) {
        return 0;
    }
    // One frame of slack: a frame may come up to one interval before it is due.
    const std::uint64_t early = due_ > interval_ ? due_ - interval_ : 0;
    return std::max(last_ + spacing_, early);
}

void FrameSchedule::taken(std::uint64_t at) {
    due_ = std::max(at, due_) + interval_;
    last_ = at;
    any_ = true;
}

} // namespace orvane::sender::x11
