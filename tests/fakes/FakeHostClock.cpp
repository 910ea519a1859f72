/*
 * Keeps a host time that moves only by set and advance, and lists the deadlines being waited for.
 */
#include "fakes/FakeHostClock.h"

#include <algorithm>
#include <chrono>

namespace orvane::fakes {

FakeHostClock::FakeHostClock(std::uint64_t start)
    : now_(start) {}

std::uint64_t FakeHostClock::now() {
    return now_.load();
}

// Returns after one short wait whether or not the deadline was reached, so callers must check the
// time again in a loop.
void FakeHostClock::waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                              std::uint64_t deadline) {
    if (deadline <= now_.load()) {
        expiredWaits_ += 1;
        return;
    }
    {
        std::lock_guard guard(mutex_);
        deadlines_.push_back(deadline);
    }
    condition.wait_for(lock, std::chrono::milliseconds(1));
    std::lock_guard guard(mutex_);
    // Removes a single match, so another thread waiting for the same deadline stays listed.
    deadlines_.erase(std::find(deadlines_.begin(), deadlines_.end(), deadline));
}

void FakeHostClock::set(std::uint64_t time) {
    now_.store(time);
}

void FakeHostClock::advance(std::uint64_t nanos) {
    now_.fetch_add(nanos);
}

std::vector<std::uint64_t> FakeHostClock::deadlines() {
    std::lock_guard guard(mutex_);
    return deadlines_;
}

bool FakeHostClock::hasWaiterFor(std::uint64_t deadline) {
    std::lock_guard guard(mutex_);
    return std::find(deadlines_.begin(), deadlines_.end(), deadline) != deadlines_.end();
}

} // namespace orvane::fakes
