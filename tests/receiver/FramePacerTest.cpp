/*
 * Feeds a frame pacer made-up receipt times and checks the margin it derives from how unevenly the
 * samples arrive. The phases of a case run in order on one pacer, so a later phase starts from the
 * samples and the margin that the earlier ones left. Recording a sample also brings about an
 * update once enough samples or time have passed. The margin is the spread of the transits above
 * their minimum plus half a millisecond, with a ceiling of 30 ms. A base added to every transit
 * shows that the offset between the two clocks cancels out.
 */
#include "receiver/FramePacer.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::receiver {
namespace {

constexpr std::uint64_t ms = 1'000'000;
constexpr std::int64_t msi = 1'000'000;
constexpr std::uint64_t hostTime = 5'000'000'000'000ULL;

// A burst of samples: `count` receipts from `start`, `spacing` apart. The first sample's
// transit is base + firstTransit, every other one base + otherTransit. Optionally an explicit
// update follows. The expectations hold after the phase.
struct Phase {
    std::uint64_t start;
    int count;
    std::uint64_t spacing;
    std::int64_t firstTransit;
    std::int64_t otherTransit;
    // Only for an update at a time the case chooses itself; record makes the updates that are due.
    std::optional<std::uint64_t> updateAt;
    // Not relative to base, unlike minimum: the offset between the clocks must not show in the
    // margin.
    std::int64_t delay;
    std::int64_t minimum; // relative to base
    bool settled;
};

struct PacerCase {
    std::string name;
    std::int64_t base; // stands for the unknown offset between the two clocks
    std::vector<Phase> phases;
};

// The minimum of a pacer without samples. No transit is above it, so the first sample sets the
// minimum.
constexpr std::int64_t noBaseline = std::numeric_limits<std::int64_t>::max();

// Transits of 0 and then 12 ms give a margin of 12.5 ms; a spread of 40 would give 40.5 and is cut
// to 30. A settled pacer goes up at once but comes down gradually: with updates 400 ms apart it
// covers three quarters of the way each time, from 20 towards 8 by 11 and 8.75. After a gap of
// more than half a second it takes the 8 directly. Samples too old to count for the spread still
// hold the minimum down until the ring overwrites them and an update follows.
std::vector<PacerCase> pacerCases() {
    return {
        {"FirstSampleSetsMinimumFirstUpdateAfterThirtySamples",
         5 * msi,
         {
             {1 * ms, 1, 1 * ms, 2 * msi, 0, {}, 30 * msi, 2 * msi, false},
             {2 * ms, 28, 1 * ms, 4 * msi, 4 * msi, {}, 30 * msi, 2 * msi, false},
             {30 * ms, 1, 1 * ms, 4 * msi, 0, {}, 2 * msi + 500'000, 2 * msi, true},
         }},
        {"FirstUpdateAfterQuarterSecondWithFewSamples",
         5 * msi,
         {
             {1 * ms, 3, 100 * ms, 0, 3 * msi, {}, 30 * msi, 0, false},
             {301 * ms, 1, 1 * ms, 3 * msi, 0, {}, 3 * msi + 500'000, 0, true},
         }},
        // Host times as a machine that has been up for 83 minutes reports them: the first
        // sample starts the quarter second, it does not update at once.
        {"RealHostTimesFirstUpdateAfterThirtySamples",
         5 * msi,
         {
             {hostTime, 1, 1 * ms, 2 * msi, 0, {}, 30 * msi, 2 * msi, false},
             {hostTime + 1 * ms, 28, 1 * ms, 4 * msi, 4 * msi, {}, 30 * msi, 2 * msi, false},
             {hostTime + 29 * ms, 1, 1 * ms, 4 * msi, 0, {}, 2 * msi + 500'000, 2 * msi, true},
         }},
        {"RealHostTimesFirstUpdateAQuarterSecondAfterTheFirstSample",
         5 * msi,
         {
             {hostTime, 3, 100 * ms, 0, 3 * msi, {}, 30 * msi, 0, false},
             {hostTime + 250 * ms, 1, 1 * ms, 3 * msi, 0, {}, 3 * msi + 500'000, 0, true},
         }},
        {"SpreadOfTwelveOnUnsettledPacer",
         5 * msi,
         {{1 * ms, 30, 1 * ms, 0, 12 * msi, {}, 12'500'000, 0, true}}},
        {"ClockOffsetCancelsOut",
         -4'000'000'000'000'000,
         {{1 * ms, 30, 1 * ms, 0, 12 * msi, {}, 12'500'000, 0, true}}},
        {"SpreadOfFortyHitsCeiling", 5 * msi, {{1 * ms, 30, 1 * ms, 0, 40 * msi, {}, 30 * msi, 0, true}}},
        {"SettledPacerApproachesSmallerMarginInSteps",
         5 * msi,
         {
             {1 * ms, 30, 1 * ms, 0, 19'500'000, {}, 20 * msi, 0, true},
             // 400 ms apart: every sample updates; the first burst leaves the window at 1230 ms.
             {430 * ms, 2, 400 * ms, 7'500'000, 7'500'000, {}, 20 * msi, 0, true},
             {1230 * ms, 1, 1 * ms, 7'500'000, 0, {}, 11 * msi, 0, true},
             {1630 * ms, 1, 1 * ms, 7'500'000, 0, {}, 8'750'000, 0, true},
         }},
        {"SettledPacerTakesLargerMarginAtOnce",
         5 * msi,
         {
             {1 * ms, 30, 1 * ms, 0, 7'500'000, {}, 8 * msi, 0, true},
             {31 * ms, 30, 1 * ms, 14'500'000, 14'500'000, {}, 15 * msi, 0, true},
         }},
        {"GapLongerThanHalfSecondAdoptsMarginOutright",
         5 * msi,
         {
             {1 * ms, 30, 1 * ms, 0, 19'500'000, {}, 20 * msi, 0, true},
             {1230 * ms, 1, 1 * ms, 7'500'000, 0, {}, 8 * msi, 0, true},
         }},
        {"RingReplacementRaisesMinimumAtNextUpdate",
         5 * msi,
         {
             {1 * ms, 240, 1 * ms, 0, 2 * msi, {}, 2'500'000, 0, true},
             // The 241st sample overwrites the minimum; recording alone never raises it.
             {241 * ms, 1, 1 * ms, 2 * msi, 0, {}, 2'500'000, 0, true},
             {242 * ms, 29, 1 * ms, 2 * msi, 2 * msi, {}, 1 * msi, 2 * msi, true},
         }},
        {"UpdateWithOnlyStaleSamplesKeepsDelay",
         5 * msi,
         {
             {1 * ms, 30, 1 * ms, 0, 12 * msi, {}, 12'500'000, 0, true},
             {31 * ms, 10, 1 * ms, -1 * msi, 12 * msi, 2000 * ms, 12'500'000, -1 * msi, true},
         }},
        {"TransitsAtOppositeEndsOfTheRangeGiveCeiling",
         0,
         {{1 * ms,
           30,
           1 * ms,
           std::numeric_limits<std::int64_t>::min(),
           std::numeric_limits<std::int64_t>::max(),
           {},
           30 * msi,
           std::numeric_limits<std::int64_t>::min(),
           true}}},
    };
}

void PrintTo(const PacerCase& c, std::ostream* os) {
    *os << c.name;
}

class FramePacerCases : public ::testing::TestWithParam<PacerCase> {};

TEST_P(FramePacerCases, MarginFollowsTheRules) {
    const PacerCase& c = GetParam();
    FramePacer pacer;
    EXPECT_EQ(pacer.minimumTransit, noBaseline);
    EXPECT_EQ(pacer.delay, 30 * msi);
    EXPECT_FALSE(pacer.settled());

    int phaseIndex = 0;
    for (const Phase& phase : c.phases) {
        for (int i = 0; i < phase.count; ++i) {
            const std::uint64_t received = phase.start + static_cast<std::uint64_t>(i) * phase.spacing;
            const std::int64_t relative = i == 0 ? phase.firstTransit : phase.otherTransit;
            // Added as unsigned numbers, because one case uses both ends of the signed range and
            // signed overflow is undefined.
            const std::uint64_t transit =
                static_cast<std::uint64_t>(c.base) + static_cast<std::uint64_t>(relative);
            // The sender's time is worked back from the receipt, so the difference of the two
            // arguments is this transit again, even where the values wrap.
            pacer.record(received - transit, received);
        }
        if (phase.updateAt) {
            pacer.update(*phase.updateAt);
        }
        SCOPED_TRACE("after phase " + std::to_string(phaseIndex));
        EXPECT_EQ(pacer.delay, phase.delay);
        // The sum is formed like the transits above, so a negative base or a minimum at the very
        // end of the range compares correctly.
        EXPECT_EQ(pacer.minimumTransit, static_cast<std::int64_t>(static_cast<std::uint64_t>(c.base) +
                                                                  static_cast<std::uint64_t>(phase.minimum)));
        EXPECT_EQ(pacer.settled(), phase.settled);
        ++phaseIndex;
    }
}

INSTANTIATE_TEST_SUITE_P(FramePacer, FramePacerCases, ::testing::ValuesIn(pacerCases()),
                         [](const auto& info) { return info.param.name; });

TEST(FramePacer, RingHoldsAtMost240Samples) {
    FramePacer pacer;
    for (std::uint64_t i = 1; i <= 500; ++i) {
        pacer.record(i * ms, i * ms + 3 * ms);
        // From i = 240 on the count stays at 240, since a new sample then takes the place of an
        // old one.
        ASSERT_EQ(pacer.sampleCount(), std::min<std::uint64_t>(i, FramePacer::capacity));
    }
}

TEST(FramePacer, UpdateWithoutSamplesChangesNothing) {
    FramePacer pacer;
    // An update with nothing recorded must not count as the first one, or the pacer would be
    // settled without a single measurement.
    pacer.update(5 * ms);
    EXPECT_EQ(pacer.delay, 30 * msi);
    EXPECT_EQ(pacer.minimumTransit, noBaseline);
    EXPECT_FALSE(pacer.settled());
}

} // namespace
} // namespace orvane::receiver
