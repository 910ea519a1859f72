/*
 * Checks arithmetic on 64-bit integers that stops at the limits of the type instead of wrapping
 * round, along with offsets and differences of unsigned times and the conversion of seconds to
 * nanoseconds. The tables mix results that just fit with results that are one step too far.
 */
#include "platform/Saturating.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace orvane::platform {
namespace {

constexpr std::uint64_t maxU = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t maxI = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minI = std::numeric_limits<std::int64_t>::min();

TEST(Saturating, UnsignedResultsStickAtTheEndsOfTheRange) {
    struct Case {
        std::uint64_t a;
        std::uint64_t b;
        std::uint64_t sum;
        std::uint64_t difference;
        std::uint64_t product;
    };
    // 3 - 4 gives 0, not a huge wrapped number. 2^32 * 2^32 is 2^64, one more than the maximum, so
    // it sticks at maxU, while maxU - 1 + 1 reaches maxU without being cut.
    const Case cases[] = {
        {3, 4, 7, 0, 12},
        {10, 4, 14, 6, 40},
        {maxU, 1, maxU, maxU - 1, maxU},
        {maxU - 1, 1, maxU, maxU - 2, maxU - 1},
        {1ULL << 63, 1ULL << 63, maxU, 0, maxU},
        {1ULL << 32, 1ULL << 32, 1ULL << 33, 0, maxU},
        {0, maxU, maxU, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Saturating::add(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(Saturating::sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
        EXPECT_EQ(Saturating::mul(c.a, c.b), c.product) << c.a << " * " << c.b;
    }
}

TEST(Saturating, SignedResultsStickAtTheEndsOfTheRange) {
    struct Case {
        std::int64_t a;
        std::int64_t b;
        std::int64_t sum;
        std::int64_t difference;
    };
    // Results on the limit itself are exact: -1 - maxI is minI. maxI - minI is far beyond the
    // range and sticks at maxI.
    const Case cases[] = {
        {3, -4, -1, 7},
        {maxI, 1, maxI, maxI - 1},
        {minI, -1, minI, minI + 1},
        {minI, 1, minI + 1, minI},
        {maxI, minI, -1, maxI},
        {-1, maxI, maxI - 1, minI},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Saturating::add(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(Saturating::sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
    }
}

TEST(Saturating, OffsetsAndDifferencesOfTimes) {
    EXPECT_EQ(Saturating::offset(100, -30), 70u);
    EXPECT_EQ(Saturating::offset(100, -300), 0u);
    // minI has no positive counterpart in int64, so an offset that simply negated it would
    // overflow.
    EXPECT_EQ(Saturating::offset(100, minI), 0u);
    EXPECT_EQ(Saturating::offset(maxU - 5, maxI), maxU);
    EXPECT_EQ(Saturating::offset(1ULL << 63, minI), 0u);
    EXPECT_EQ(Saturating::difference(10, 3), 7);
    EXPECT_EQ(Saturating::difference(3, 10), -7);
    EXPECT_EQ(Saturating::difference(maxU, 0), maxI);
    EXPECT_EQ(Saturating::difference(0, maxU), minI);
    // 2^63 is one more than maxI, the smallest difference that has to be cut.
    EXPECT_EQ(Saturating::difference(1ULL << 63, 0), maxI);
}

TEST(Saturating, SecondsBecomeWholeNanoseconds) {
    struct Case {
        double seconds;
        std::uint64_t nanos;
    };
    // Fractions of a nanosecond are dropped, so 1.5 gives 1. Negative values and NaN give 0.
    // 18446744073.8 seconds is just above the 18446744073.709551615 that fit, so it sticks at
    // maxU; casting such a double straight to an integer would be undefined behaviour.
    const Case cases[] = {
        {0.25, 250'000'000},      {1.5e-9, 1},  {-3, 0},
        {std::nan(""), 0},        {1e30, maxU}, {std::numeric_limits<double>::infinity(), maxU},
        {18'446'744'073.8, maxU},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Saturating::nanosFromSeconds(c.seconds), c.nanos) << c.seconds;
    }
}

} // namespace
} // namespace orvane::platform
