#pragma once

#include "platform/HostClock.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orvane::fakes {

// A host clock that stands still until the test moves it. Waits on it return when notified,
// and otherwise look at the clock again every millisecond of real time, so that a thread waiting
// for a host time wakes soon after the test has moved the clock past it.
class FakeHostClock : public platform::HostClock {
public:
    // Starts at a host time of the size a machine that has been up for a while reports.
    explicit FakeHostClock(std::uint64_t start = 5'000'000'000'000ULL);

    std::uint64_t now() override;
    void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   std::uint64_t deadline) override;

    void set(std::uint64_t time);
    void advance(std::uint64_t nanos);

    // Deadlines of the waits in progress, so that a test can move the clock once a thread is
    // known to wait (and for what).
    std::vector<std::uint64_t> deadlines();
    // Whether some thread waits for exactly this host time.
    bool hasWaiterFor(std::uint64_t deadline);
    // Waits that were asked for a deadline already reached (a loop that calls them over and
    // over, without time passing, is spinning).
    std::uint64_t expiredWaits() const { return expiredWaits_.load(); }

private:
    std::atomic<std::uint64_t> now_;
    std::atomic<std::uint64_t> expiredWaits_{0};
    std::mutex mutex_;
    std::vector<std::uint64_t> deadlines_;
};

} // namespace orvane::fakes
