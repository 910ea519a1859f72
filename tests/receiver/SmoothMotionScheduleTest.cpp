#include "receiver/SmoothMotionSchedule.h"

#include "fakes/FakeHostClock.h"

#include <cstdint>
#include <gtest/gtest.h>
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

} // namespace
} // namespace orvane::receiver
