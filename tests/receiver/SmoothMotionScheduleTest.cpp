#include "receiver/SmoothMotionSchedule.h"

#include "fakes/FakeHostClock.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::receiver {
namespace {

// Host times of the size a machine that has been up for a while reports.
constexpr std::uint64_t t0 = 5'000'000'000'000ULL;
constexpr std::uint64_t ms = 1'000'000;
// 1/64 s is exact in binary: 15 625 000 ns.
constexpr double refresh64 = 1.0 / 64;
constexpr std::uint64_t r64 = 15'625'000;

struct Arrival {
    std::uint64_t id;
    std::uint64_t received;
    std::uint64_t transit;
};

// At a host time: frames arrive, then the next due time is read and the due frames taken.
struct Step {
    std::uint64_t at;
    std::vector<Arrival> arrivals;
    // Absent: nothing is pending.
    std::optional<std::uint64_t> nextDue;
    std::vector<std::uint64_t> taken;
};

struct Ticks {
    std::uint64_t last;
    std::uint64_t interval;
};

struct ScheduleCase {
    std::string name;
    bool paces = true;
    std::int64_t floor = 30 * ms;
    double refresh = refresh64;
    std::optional<Ticks> ticks = std::nullopt;
    std::vector<Step> steps;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ScheduleCase> scheduleCases() {
    return {
        {.name = "WithoutSmoothMotionEveryFrameIsDueAtOnce",
         .paces = false,
         .steps = {{t0 + 1 * ms, {{1, t0, 5 * ms}, {2, t0 + 1 * ms, 9 * ms}}, 0, {1, 2}},
                   {t0 + 2 * ms, {}, std::nullopt, {}}}},
        // The target is receipt + the 30 ms margin (the smallest transit is this frame's own);
        // the frame is drawn one refresh before it, and taken within 0.5 ms of that.
        {.name = "HeldUntilOneRefreshBeforeItsTarget",
         .steps = {{t0, {{1, t0, 5 * ms}}, t0 + 30 * ms - r64, {}},
                   {t0 + 30 * ms - r64 - 500'001, {}, t0 + 30 * ms - r64, {}},
                   {t0 + 30 * ms - r64 - 500'000, {}, t0 + 30 * ms - r64, {1}},
                   {t0 + 30 * ms, {}, std::nullopt, {}}}},
        // Refreshes every 10 ms from 2 ms after receipt: the first at or after the target is
        // at receipt + 32 ms, aimed 1 ms before.
        {.name = "AlignedToTheFirstRefreshAtOrAfterTheTarget",
         .ticks = Ticks{t0 + 2 * ms, 10 * ms},
         .steps = {{t0, {{1, t0, 5 * ms}}, t0 + 31 * ms - r64, {}},
                   {t0 + 31 * ms - r64, {}, t0 + 31 * ms - r64, {1}}}},
        {.name = "ASlowDisplayHoldsAFrameNoLongerThan30ms",
         .ticks = Ticks{t0 - 1 * ms, 100 * ms},
         .steps = {{t0, {{1, t0, 5 * ms}}, t0 + 30 * ms, {}}, {t0 + 30 * ms, {}, t0 + 30 * ms, {1}}}},
        {.name = "RefreshesASecondOldAreNotUsed",
         .ticks = Ticks{t0 - 1000 * ms, 10 * ms},
         .steps = {{t0, {{1, t0, 5 * ms}}, t0 + 30 * ms - r64, {}}}},
        // The floor counts up to 30 ms; the margin is the larger of it and the measured delay
        // (30 ms until the first update).
        {.name = "FloorAbove30msCountsAs30ms",
         .floor = 50 * ms,
         .steps = {{t0, {{1, t0, 5 * ms}}, t0 + 30 * ms - r64, {}}}},
        // Frame 2 has the smallest transit; frames 1 and 3 took 35 ms longer than it and are
        // late. The batch ends at the first frame that is held, even if a later one is due.
        {.name = "ALateFrameIsDueAtOnceAndABatchEndsAtTheFirstHeldOne",
         .steps = {{t0 + 2 * ms,
                    {{1, t0, 40 * ms}, {2, t0 + 1 * ms, 5 * ms}, {3, t0 + 2 * ms, 40 * ms}},
                    t0 - 5 * ms - r64,
                    {1}},
                   {t0 + 31 * ms - r64 - 500'000, {}, t0 + 31 * ms - r64, {2, 3}}}},
        // Refreshes longer than the margin: nothing can be drawn a refresh ahead.
        {.name = "ARefreshLongerThanTheTargetDrawsAtOnce",
         .refresh = 1e4,
         .steps = {{t0, {{1, t0, 5 * ms}}, 0, {1}}}},
    };
}

class SmoothMotionScheduleCases : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(SmoothMotionScheduleCases, FramesAreDueAsTheirTargetsSay) {
    const ScheduleCase& c = GetParam();
    auto clock = std::make_shared<fakes::FakeHostClock>(t0);
    SmoothMotionSchedule schedule(clock);
    schedule.setPacesFrames(c.paces);
    schedule.setFloorNanos(c.floor);
    schedule.setRefreshInterval(c.refresh);
    if (c.ticks) {
        auto ticks = std::make_shared<DisplayTicks>();
        ticks->updateNanos(c.ticks->last, c.ticks->interval);
        schedule.setDisplayTicks(ticks);
    }
    std::size_t arrived = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        clock->set(step.at);
        for (const Arrival& arrival : step.arrivals) {
            schedule.add(
                ReceivedFrame{arrival.id, {}, nullptr, arrival.received, arrival.received - arrival.transit});
            ++arrived;
        }
        EXPECT_EQ(schedule.nextDueTime(), step.nextDue);
        // Asking again measures nothing twice.
        EXPECT_EQ(schedule.nextDueTime(), step.nextDue);
        std::vector<std::uint64_t> taken;
        for (const ReceivedFrame& frame : schedule.takeDue()) {
            taken.push_back(frame.frameID);
        }
        EXPECT_EQ(taken, step.taken);
        EXPECT_EQ(schedule.pacer().sampleCount(), arrived);
    }
}

INSTANTIATE_TEST_SUITE_P(SmoothMotionSchedule, SmoothMotionScheduleCases,
                         ::testing::ValuesIn(scheduleCases()),
                         [](const auto& info) { return info.param.name; });

TEST(SmoothMotionSchedule, MarginFollowsTheMeasuredDelayAboveTheFloor) {
    auto clock = std::make_shared<fakes::FakeHostClock>(t0);
    SmoothMotionSchedule schedule(clock);
    schedule.setPacesFrames(true);
    schedule.setFloorNanos(10 * ms);
    // Thirty frames with one transit: the spread is 0, the delay the 0.5 ms headroom.
    for (std::uint64_t id = 1; id <= 30; ++id) {
        const std::uint64_t received = t0 + id * ms;
        schedule.add(ReceivedFrame{id, {}, nullptr, received, received - 5 * ms});
    }
    clock->set(t0 + 30 * ms);
    ASSERT_TRUE(schedule.nextDueTime());
    EXPECT_EQ(schedule.pacer().delay, 500'000);
    EXPECT_EQ(schedule.margin(), 10 * static_cast<std::int64_t>(ms));
    const ReceivedFrame last{30, {}, nullptr, t0 + 30 * ms, t0 + 25 * ms};
    EXPECT_EQ(schedule.presentationTarget(last, clock->now()), t0 + 40 * ms);
    schedule.setFloorNanos(-5);
    (void)schedule.nextDueTime();
    EXPECT_EQ(schedule.margin(), 500'000);
    // Everything pending goes at once, and the next frames are measured from there.
    EXPECT_EQ(schedule.takeAll().size(), 30u);
    EXPECT_TRUE(schedule.empty());
    EXPECT_FALSE(schedule.nextDueTime());
}

// Capture times a broken or hostile peer can send. Each case: normal frames 2 ms apart that took
// 5 ms, with the frame at `at` carrying the capture time given instead. Whatever it is, no frame
// is aimed later than its receipt plus the 30 ms ceiling, the frame with the absurd time is drawn
// at once (as a late one), and the margin stays within its ceiling.
struct AbsurdCase {
    std::string name;
    std::uint64_t start; // receipt time of the first frame
    std::size_t at;
    std::uint64_t capture;
    // With nothing to compare it with, a first frame is the baseline: the frames after it are the
    // ones that look late, and are drawn at once.
    bool absurdIsLate = true;
};

void PrintTo(const AbsurdCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();

std::vector<AbsurdCase> absurdCases() {
    // A receiver that has been up for 1000 s.
    constexpr std::uint64_t young = 1'000'000'000'000ULL;
    return {
        {"JumpForwardByHalfTheRange", t0, 5, t0 + 10 * ms - 5 * ms + (1ULL << 63)},
        {"JumpBack68000sOnAYoungReceiver", young, 5, young + 10 * ms - 5 * ms - 68'000'000'000'000ULL},
        {"JumpForwardBy68000s", t0, 5, t0 + 10 * ms - 5 * ms + 68'000'000'000'000ULL},
        {"CaptureTimeZero", t0, 5, 0},
        {"CaptureTimeLargest", t0, 5, u64max},
        {"TheFirstFrameIsTheAbsurdOne", t0, 0, t0 + (1ULL << 63), false},
        {"TheLastFrameIsTheAbsurdOne", t0, 11, u64max - 3},
    };
}

class SmoothMotionScheduleAbsurdTimes : public ::testing::TestWithParam<AbsurdCase> {};

TEST_P(SmoothMotionScheduleAbsurdTimes, NoFrameIsHeldBeyondItsCeilingAndTheAbsurdOneIsLate) {
    const AbsurdCase& c = GetParam();
    auto clock = std::make_shared<fakes::FakeHostClock>(c.start);
    SmoothMotionSchedule schedule(clock);
    schedule.setPacesFrames(true);
    schedule.setFloorNanos(30 * ms);
    auto ticks = std::make_shared<DisplayTicks>();
    ticks->updateNanos(c.start, 8'333'333);
    schedule.setDisplayTicks(ticks);
    const std::uint64_t r = schedule.refreshNanos();
    for (std::size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const std::uint64_t received = c.start + i * 2 * ms;
        clock->set(received);
        const std::uint64_t capture = i == c.at ? c.capture : received - 5 * ms;
        const ReceivedFrame frame{i + 1, {}, nullptr, received, capture};
        schedule.add(frame);
        const auto due = schedule.nextDueTime();
        ASSERT_TRUE(due);
        EXPECT_LE(*due, received + SmoothMotionSchedule::longestHold);
        const auto target = schedule.presentationTarget(frame, received);
        if (target) {
            // At most the margin, aligned to the next refresh.
            EXPECT_LE(*target, received + 30 * ms + 8'333'333) << *target - received;
        }
        if (i == c.at && c.absurdIsLate) {
            EXPECT_TRUE(!target || *target <= received + r) << "the absurd frame is held";
            EXPECT_LE(*due, received) << "the absurd frame is not drawn at once";
        }
        EXPECT_LE(schedule.margin(), SmoothMotionSchedule::floorCeiling);
        EXPECT_GE(schedule.margin(), 0);
        // Drawn when due: none stays behind.
        clock->set(std::max(received, *due));
        EXPECT_EQ(schedule.takeDue().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(SmoothMotionSchedule, SmoothMotionScheduleAbsurdTimes,
                         ::testing::ValuesIn(absurdCases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace orvane::receiver
