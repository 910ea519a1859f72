/*
 * Checks that the host time is the system's monotonic clock in nanoseconds: it never steps back,
 * lies between two direct readings of that clock, and moves on during a sleep.
 */
#include "platform/HostTime.h"

#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <thread>

namespace orvane::platform {
namespace {

std::uint64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened before the multiplication, so the product is computed in 64 unsigned
    // bits.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

TEST(HostTime, NeverGoesBackwards) {
    std::uint64_t previous = HostTime::now();
    for (int i = 0; i < 100000; ++i) {
        std::uint64_t now = HostTime::now();
        // Equal readings are allowed, since two calls can fall on the same tick.
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(HostTime, IsTheMonotonicClockInNanoseconds) {
    std::uint64_t before = monotonicNanos();
    std::uint64_t host = HostTime::now();
    std::uint64_t after = monotonicNanos();
    EXPECT_GE(host, before);
    EXPECT_LE(host, after);
}

TEST(HostTime, AdvancesWhileTheThreadSleeps) {
    std::uint64_t start = HostTime::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::uint64_t elapsed = HostTime::now() - start;
    EXPECT_GE(elapsed, 20'000'000u);
    // The upper limit is generous, as a busy machine can wake the thread late.
    EXPECT_LT(elapsed, 2'000'000'000u);
}

} // namespace
} // namespace orvane::platform
