/*
 * Predicts refresh times by stepping whole intervals on from the last reported refresh.
 */
#include "receiver/DisplayTicks.h"

#include "platform/Saturating.h"

namespace orvane::receiver {

void DisplayTicks::update(double timestamp, double duration) {
    // Negated comparisons also turn away NaN, which would pass a plain <= 0 test.
    if (!(timestamp > 0) || !(duration > 0)) {
        return;
    }
    updateNanos(static_cast<std::uint64_t>(timestamp * 1e9), static_cast<std::uint64_t>(duration * 1e9));
}

void DisplayTicks::updateNanos(std::uint64_t last, std::uint64_t interval) {
    if (last == 0 || interval == 0) {
        return;
    }
    interval_.store(interval, std::memory_order_relaxed);
    last_.store(last, std::memory_order_release);
}

std::optional<std::uint64_t> DisplayTicks::vsync(std::uint64_t target, std::uint64_t now) const {
    const std::uint64_t last = last_.load(std::memory_order_acquire);
    const std::uint64_t interval = interval_.load(std::memory_order_relaxed);
    if (last == 0 || interval == 0) {
        return std::nullopt;
    }
    // A last refresh later than now counts as fresh; comparing first keeps the unsigned
    // subtraction from wrapping.
    if (now >= last && now - last >= staleAfter) {
        return std::nullopt;
    }
    if (target <= last) {
        return last;
    }
    // Written so that no step wraps: a target near the end of the range answers the end.
    const std::uint64_t span = target - last;
    // Rounds up: with last 100, interval 16 and target 120, the span of 20 takes 2 steps and the
    // answer is 132.
    const std::uint64_t steps = span / interval + (span % interval != 0 ? 1 : 0);
    return platform::Saturating::add(last, platform::Saturating::mul(interval, steps));
}

} // namespace orvane::receiver
