#include "receiver/SmoothMotionSchedule.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace orvane::receiver {

SmoothMotionSchedule::SmoothMotionSchedule(std::shared_ptr<platform::HostClock> clock)
    : clock_(std::move(clock)) {}

void SmoothMotionSchedule::setFloorNanos(std::int64_t nanos) {
    floorNanos_ = std::max<std::int64_t>(nanos, 0);
}

std::uint64_t SmoothMotionSchedule::refreshNanos() const {
    return refreshInterval_ > 0 ? static_cast<std::uint64_t>(refreshInterval_ * 1e9) : 0;
}

void SmoothMotionSchedule::add(ReceivedFrame frame) {
    pending_.push_back(std::move(frame));
}

std::vector<ReceivedFrame> SmoothMotionSchedule::takeAll() {
    std::vector<ReceivedFrame> taken(std::make_move_iterator(pending_.begin()),
                                     std::make_move_iterator(pending_.end()));
    pending_.clear();
    fed_ = 0;
    return taken;
}

void SmoothMotionSchedule::feedPacer() {
    pacer_.floorNanos = floorNanos_;
    for (; fed_ < pending_.size(); ++fed_) {
        pacer_.record(pending_[fed_].captureTime, pending_[fed_].receivedTime);
    }
}

std::int64_t SmoothMotionSchedule::margin() const {
    return std::max(pacer_.delay, std::min(pacer_.floorNanos, floorCeiling));
}

std::optional<std::uint64_t> SmoothMotionSchedule::presentationTarget(const ReceivedFrame& frame,
                                                                      std::uint64_t now) const {
    if (pacer_.minimumTransit == std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    // Capture time and transit are in mixed clock terms; their sum is a receiver host time.
    std::uint64_t target = frame.captureTime + static_cast<std::uint64_t>(pacer_.minimumTransit + margin());
    if (displayTicks_) {
        if (auto refresh = displayTicks_->vsync(target, now)) {
            target = *refresh - presentLead;
        }
    }
    return target;
}

std::uint64_t SmoothMotionSchedule::dueTime(const ReceivedFrame& frame, std::uint64_t now) const {
    const auto target = presentationTarget(frame, now);
    if (!target) {
        return 0;
    }
    const std::uint64_t r = refreshNanos();
    if (r < *target) {
        return std::min(frame.receivedTime + longestHold, *target - r);
    }
    return 0;
}

std::optional<std::uint64_t> SmoothMotionSchedule::nextDueTime() {
    feedPacer();
    if (pending_.empty()) {
        return std::nullopt;
    }
    if (!pacesFrames_) {
        return 0;
    }
    return dueTime(pending_.front(), clock_->now());
}

std::vector<ReceivedFrame> SmoothMotionSchedule::takeDue() {
    feedPacer();
    if (!pacesFrames_) {
        return takeAll();
    }
    const std::uint64_t now = clock_->now();
    std::size_t count = 0;
    while (count < pending_.size() && dueTime(pending_[count], now) <= now + dueSlack) {
        ++count;
    }
    const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(count);
    std::vector<ReceivedFrame> due(std::make_move_iterator(pending_.begin()), std::make_move_iterator(end));
    pending_.erase(pending_.begin(), end);
    fed_ -= count;
    return due;
}

} // namespace orvane::receiver
