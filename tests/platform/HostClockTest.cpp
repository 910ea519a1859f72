#include "platform/HostClock.h"

#include "platform/HostTime.h"

#include <condition_variable>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>

namespace orvane::platform {
namespace {

// A deadline too far off for the standard clocks' time points must still be a wait, not a
// return at once: a loop around it would spin instead of sleeping.
TEST(HostClock, AWaitForAFarOffDeadlineLastsUntilNotified) {
    const std::uint64_t now = HostTime::now();
    const std::uint64_t deadlines[] = {
        std::numeric_limits<std::uint64_t>::max(),
        1ULL << 63,
        now + (1ULL << 63),
        now + 10'000'000'000ULL,
    };
    auto clock = HostClock::system();
    for (const std::uint64_t deadline : deadlines) {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
        int waits = 0;
        std::thread waiter([&] {
            std::unique_lock lock(mutex);
            while (!done) {
                clock->waitUntil(condition, lock, deadline);
                ++waits;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            std::lock_guard guard(mutex);
            done = true;
        }
        condition.notify_all();
        waiter.join();
        // One wait that the notification ended; a spurious wake-up or two are allowed.
        EXPECT_LE(waits, 3) << deadline;
    }
}

} // namespace
} // namespace orvane::platform
