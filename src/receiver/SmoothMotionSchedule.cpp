/*
 * Queues received frames in arrival order and decides when each is handed on, so that uneven
 * transit times are evened out. nextDueTime and takeDue first feed new frames to the pacer, whose
 * minimum transit and delay then set each frame's target, moved to a display refresh where one is
 * known. fed_ counts the pending frames the pacer has been offered, so whatever removes frames
 * must lower it too. Nothing here takes a lock, so calls must not overlap.
 */
#include "receiver/SmoothMotionSchedule.h"

#include "platform/Saturating.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace orvane::receiver {

namespace {

using platform::Saturating;

// The transit as the pacer measures it: the two clocks differ by an unknown offset, so it wraps
// instead of overflowing, and only differences between transits mean anything.
std::int64_t transitOf(const ReceivedFrame& frame) {
    // Received at 400 and captured at 1000 gives −600, still usable against another frame's
    // transit.
    return static_cast<std::int64_t>(frame.receivedTime - frame.captureTime);
}

} // namespace

SmoothMotionSchedule::SmoothMotionSchedule(std::shared_ptr<platform::HostClock> clock)
    : clock_(std::move(clock)) {}

void SmoothMotionSchedule::setFloorNanos(std::int64_t nanos) {
    floorNanos_ = std::max<std::int64_t>(nanos, 0);
}

std::uint64_t SmoothMotionSchedule::refreshNanos() const {
    return Saturating::nanosFromSeconds(refreshInterval_);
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

bool SmoothMotionSchedule::implausible(std::int64_t transit) const {
    const std::int64_t minimum = pacer_.minimumTransit;
    // The maximum means that no transit has been recorded yet, so there is nothing to compare
    // with.
    if (minimum == std::numeric_limits<std::int64_t>::max() || transit >= minimum) {
        return false;
    }
    // Unsigned subtraction gives the true distance even where the signed one would overflow:
    // minimum 5 and transit −3 give 8.
    return static_cast<std::uint64_t>(minimum) - static_cast<std::uint64_t>(transit) > implausibleLead;
}

void SmoothMotionSchedule::feedPacer() {
    pacer_.floorNanos = floorNanos_;
    // fed_ also advances past implausible frames, so each pending frame is offered only once.
    for (; fed_ < pending_.size(); ++fed_) {
        const ReceivedFrame& frame = pending_[fed_];
        // A capture clock that jumped would hold every later frame back by the jump.
        if (!implausible(transitOf(frame))) {
            pacer_.record(frame.captureTime, frame.receivedTime);
        }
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
    const std::int64_t transit = transitOf(frame);
    if (implausible(transit)) {
        return std::nullopt;
    }
    // capture + minimum transit + margin, written as receipt + margin − (transit − minimum) so
    // that no step wraps: a frame that took longer than the margin is aimed at the past.
    const std::uint64_t spread =
        transit > pacer_.minimumTransit
            ? static_cast<std::uint64_t>(transit) - static_cast<std::uint64_t>(pacer_.minimumTransit)
            : 0;
    // With receipt 1000, margin 30, transit 50 and minimum 40, the target is 1000 + 30 − 10 =
    // 1020.
    const std::int64_t applied = std::clamp<std::int64_t>(margin(), 0, floorCeiling);
    std::uint64_t target =
        Saturating::sub(Saturating::add(frame.receivedTime, static_cast<std::uint64_t>(applied)), spread);
    if (displayTicks_) {
        if (auto refresh = displayTicks_->vsync(target, now)) {
            target = Saturating::sub(*refresh, presentLead);
        }
    }
    return target;
}

std::uint64_t SmoothMotionSchedule::dueTime(const ReceivedFrame& frame, std::uint64_t now) const {
    const auto target = presentationTarget(frame, now);
    if (!target) {
        // Zero lies before any horizon, so a frame without a target is due at once.
        return 0;
    }
    const std::uint64_t r = refreshNanos();
    if (r < *target) {
        // Due one refresh interval before the target, but held no longer than longestHold after
        // receipt.
        return std::min(Saturating::add(frame.receivedTime, longestHold), *target - r);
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
    const std::uint64_t horizon = Saturating::add(now, dueSlack);
    std::size_t count = 0;
    // Stops at the first frame that is not due, which keeps the order even if a later one is due
    // already.
    while (count < pending_.size() && dueTime(pending_[count], now) <= horizon) {
        ++count;
    }
    const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(count);
    std::vector<ReceivedFrame> due(std::make_move_iterator(pending_.begin()), std::make_move_iterator(end));
    pending_.erase(pending_.begin(), end);
    // feedPacer left fed_ equal to the pending count, so this cannot drop below zero.
    fed_ -= count;
    return due;
}

} // namespace orvane::receiver
