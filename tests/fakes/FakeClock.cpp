/*
 * Keeps each sleep in a list with its due time, counted from 0, until advance() reaches it.
 */
#include "fakes/FakeClock.h"

#include <algorithm>

namespace orvane::fakes {

platform::Task<bool> FakeClock::sleep(platform::CancellationToken token, std::chrono::milliseconds duration) {
    platform::OneShot<bool> wake;
    sleepers_.push_back({now_ + duration, wake});
    const auto woke = co_await wake.wait(token);
    co_return woke.has_value() && !token.isCancelled();
}

void FakeClock::advance(std::chrono::milliseconds duration) {
    now_ += duration;
    std::vector<Sleeper> due;
    std::erase_if(sleepers_, [&](const Sleeper& s) {
        // A 10 ms sleep begun at 5 ends when the clock reaches exactly 15.
        if (s.due <= now_) {
            due.push_back(s);
            return true;
        }
        return false;
    });
    for (auto& s : due) {
        s.wake.deliver(true);
    }
}

} // namespace orvane::fakes
