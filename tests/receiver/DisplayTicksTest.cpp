#include "receiver/DisplayTicks.h"

#include <gtest/gtest.h>
#include <limits>

namespace orvane::receiver {
namespace {

TEST(DisplayTicks, VsyncAnswersTheFirstRefreshAtOrAfterTheTarget) {
    struct Case {
        std::uint64_t target;
        std::uint64_t now;
        std::optional<std::uint64_t> expected;
    };
    DisplayTicks ticks;
    ticks.update(1.0, 8'333'333e-9);
    ASSERT_EQ(ticks.last(), 1'000'000'000u);
    ASSERT_EQ(ticks.interval(), 8'333'333u);
    const Case cases[] = {
        {1'010'000'000, 1'000'000'000, 1'016'666'666},
        {990'000'000, 1'000'000'000, 1'000'000'000},
        {1'000'000'000, 1'000'000'000, 1'000'000'000},
        {1'008'333'333, 1'005'000'000, 1'008'333'333},
        {1'008'333'334, 1'005'000'000, 1'016'666'666},
        // A second after the last tick the link counts as stopped.
        {2'100'000'000, 2'000'000'000, std::nullopt},
        {1'010'000'000, 1'999'999'999, 1'016'666'666},
        // A now before the last tick (read across threads) still answers.
        {1'010'000'000, 900'000'000, 1'016'666'666},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ticks.vsync(c.target, c.now), c.expected) << c.target << " at " << c.now;
    }
}

TEST(DisplayTicks, ATargetAtTheEndOfTheRangeGetsNoRefreshFromThePast) {
    DisplayTicks ticks;
    ticks.updateNanos(1'000'000'000, 8'333'333);
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    // No refresh at or after these is representable: the answer sticks at the end instead of
    // wrapping round to a time long past.
    for (const std::uint64_t target : {largest, largest - 5, largest - 8'333'333}) {
        const auto refresh = ticks.vsync(target, 1'000'000'000);
        ASSERT_TRUE(refresh);
        EXPECT_GE(*refresh, target);
    }
}

TEST(DisplayTicks, NoAnswerWithoutTicksAndUpdatesNeedBothValues) {
    DisplayTicks ticks;
    EXPECT_EQ(ticks.vsync(5, 5), std::nullopt);
    ticks.update(0, 0.01);
    ticks.update(1.0, 0);
    ticks.update(-1.0, 0.01);
    EXPECT_EQ(ticks.last(), 0u);
    EXPECT_EQ(ticks.vsync(1'000'000'000, 1'000'000'000), std::nullopt);
    ticks.update(2.5, 0.0125);
    EXPECT_EQ(ticks.last(), 2'500'000'000u);
    EXPECT_EQ(ticks.interval(), 12'500'000u);
}

} // namespace
} // namespace orvane::receiver
