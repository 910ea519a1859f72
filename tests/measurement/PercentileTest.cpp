/*
 * Checks two helpers for latency figures: a nearest-rank percentile over a sorted list, and a ring
 * that holds the latest 240 samples. The percentile cases are a table run through one
 * parameterised test, which sorts each list first because the function expects ascending order.
 * The ring tests follow the write position as it fills, wraps and is cleared.
 */
#include "measurement/Percentile.h"

#include "measurement/RecentLatencies.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace orvane::measurement {
namespace {

struct PercentileCase {
    std::string name;
    std::vector<double> values; // any order; sorted before use
    double p50;
    double p99;
};

// The fixed seed makes the order repeatable from run to run. Shuffling means a case passes only if
// the list is sorted before use.
std::vector<double> oneTo(int n) {
    std::vector<double> values(static_cast<std::size_t>(n));
    std::iota(values.begin(), values.end(), 1.0);
    std::shuffle(values.begin(), values.end(), std::mt19937(42));
    return values;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PercentileCase. Failures then show the case name.
void PrintTo(const PercentileCase& c, std::ostream* os) {
    *os << c.name;
}

class PercentileCases : public ::testing::TestWithParam<PercentileCase> {};

TEST_P(PercentileCases, NearestRank) {
    // GetParam returns a const reference, so the sort needs a copy.
    std::vector<double> sorted = GetParam().values;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_DOUBLE_EQ(percentile(sorted, 0.5), GetParam().p50);
    EXPECT_DOUBLE_EQ(percentile(sorted, 0.99), GetParam().p99);
}

// The rank is the fraction times the count, rounded up. For two samples, 0.5 gives rank 1, the
// value 2, and 0.99 gives 1.98, so rank 2, the value 4. An empty list yields 0.
INSTANTIATE_TEST_SUITE_P(Percentile, PercentileCases,
                         ::testing::Values(PercentileCase{"Empty", {}, 0, 0},
                                           PercentileCase{"OneSample", {12.5}, 12.5, 12.5},
                                           PercentileCase{"TwoSamples", {4, 2}, 2, 4},
                                           // rank ⌈99⌉ = 99: the 99th smallest
                                           PercentileCase{"HundredSamples", oneTo(100), 50, 99},
                                           // rank ⌈237.6⌉ = 238
                                           PercentileCase{"TwoHundredFortySamples", oneTo(240), 120, 238}),
                         [](const auto& info) { return info.param.name; });

// Fraction 0 gives rank 0, which is raised to 1; fraction 2 gives rank 6, which is lowered to 3.
TEST(Percentile, RankIsClampedToTheList) {
    const std::vector<double> sorted = {1, 2, 3};
    EXPECT_DOUBLE_EQ(percentile(sorted, 0), 1);
    EXPECT_DOUBLE_EQ(percentile(sorted, 1), 3);
    EXPECT_DOUBLE_EQ(percentile(sorted, 2), 3);
}

TEST(RecentLatencies, FillsThenWrapsOverTheOldestSample) {
    RecentLatencies ring;
    for (int i = 1; i <= 240; ++i) {
        ring.add(i);
        ASSERT_EQ(ring.values().size(), static_cast<std::size_t>(i));
        // next is the slot the following sample goes to; it returns to 0 at the 240th.
        ASSERT_EQ(ring.next(), static_cast<std::size_t>(i % 240));
    }
    ring.add(241);
    ASSERT_EQ(ring.values().size(), 240u);
    EXPECT_EQ(ring.next(), 1u);
    // Values stand in slot order, not by age: slot 0 now holds the newest sample and slot 1 the
    // oldest.
    EXPECT_DOUBLE_EQ(ring.values()[0], 241);
    EXPECT_DOUBLE_EQ(ring.values()[1], 2);
    ring.add(242);
    EXPECT_EQ(ring.next(), 2u);
    EXPECT_DOUBLE_EQ(ring.values()[1], 242);
    EXPECT_DOUBLE_EQ(ring.values()[239], 240);
}

TEST(RecentLatencies, ClearEmptiesAndRestartsAtTheFirstSlot) {
    RecentLatencies ring;
    // Goes past the wrap, leaving next at 60, so clear has to reset the position as well as the
    // values.
    for (int i = 0; i < 300; ++i) {
        ring.add(i);
    }
    const double* storage = ring.values().data();
    ring.clear();
    EXPECT_TRUE(ring.values().empty());
    EXPECT_EQ(ring.next(), 0u);
    ring.add(7);
    EXPECT_EQ(ring.values().data(), storage); // storage kept
    EXPECT_EQ(ring.values(), std::vector<double>{7});
    EXPECT_EQ(ring.next(), 1u);
}

} // namespace
} // namespace orvane::measurement
