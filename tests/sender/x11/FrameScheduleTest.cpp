#include "sender/x11/FrameSchedule.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::sender::x11 {
namespace {

constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t interval = 1'000'000'000 / 120; // 8.333 ms
constexpr std::uint64_t spacing = static_cast<std::uint64_t>(interval * FrameSchedule::spacingShare);

struct ScheduleCase {
    std::string name;
    // Each frame is taken at the later of the time it is wanted and the schedule's earliest.
    std::vector<std::uint64_t> wanted;
    std::vector<std::uint64_t> taken;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameScheduleCases : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(FrameScheduleCases, TakesEachFrameAtTheEarliestAllowedTime) {
    FrameSchedule schedule(interval);
    EXPECT_EQ(schedule.earliest(), 0u);
    std::vector<std::uint64_t> taken;
    for (std::uint64_t wanted : GetParam().wanted) {
        const std::uint64_t at = std::max(wanted, schedule.earliest());
        taken.push_back(at);
        schedule.taken(at);
    }
    EXPECT_EQ(taken, GetParam().taken);
}

// A drawing program at the capture's rate whose frame 1 came 3 ms late: with exactly one
// interval between frames every later frame would wait 3 ms; here the wait wears off.
std::vector<std::uint64_t> drawnAt120WithOneLateFrame() {
    std::vector<std::uint64_t> times;
    for (std::uint64_t n = 0; n < 12; ++n) {
        times.push_back(100 * ms + n * interval + (n == 1 ? 3 * ms : 0));
    }
    return times;
}

// Frames 2 to 9 come 8 ms (the spacing) after the one before, later than drawn by 3 ms less
// 0.33 ms a frame; frame 10 is taken when drawn again.
std::vector<std::uint64_t> takenAfterTheLateFrame() {
    return {100'000'000, 111'333'333, 119'333'332, 127'333'331, 135'333'330, 143'333'329,
            151'333'328, 159'333'327, 167'333'326, 175'333'325, 183'333'330, 191'666'663};
}

INSTANTIATE_TEST_SUITE_P(FrameSchedule, FrameScheduleCases,
                         ::testing::Values(ScheduleCase{"FirstFrameAtOnce", {5 * ms}, {5 * ms}},
                                           ScheduleCase{"SlowerChangesAreTakenWhenTheyCome",
                                                        {10 * ms, 30 * ms, 31 * ms + interval, 100 * ms},
                                                        {10 * ms, 30 * ms, 31 * ms + interval, 100 * ms}},
                                           ScheduleCase{"CloseChangesWaitForTheSpacing",
                                                        {10 * ms, 11 * ms, 12 * ms},
                                                        {10 * ms, 10 * ms + spacing, 10 * ms + 2 * spacing}},
                                           ScheduleCase{"ALateFrameDoesNotHoldLaterOnesBack",
                                                        drawnAt120WithOneLateFrame(),
                                                        takenAfterTheLateFrame()}),
                         [](const auto& info) { return info.param.name; });

TEST(FrameSchedule, ConstantChangesNeverExceedOneFramePerIntervalAndOneOfSlack) {
    FrameSchedule schedule(interval);
    std::vector<std::uint64_t> taken;
    for (int n = 0; n < 1200; ++n) {
        const std::uint64_t at = schedule.earliest();
        taken.push_back(at);
        schedule.taken(at);
    }
    for (std::size_t n = 1; n < taken.size(); ++n) {
        ASSERT_GE(taken[n] - taken[n - 1], spacing) << n;
        // n frames after the first need (n - 1) intervals at least: one frame of slack.
        ASSERT_GE(taken[n] - taken[0], (n - 1) * interval) << n;
    }
}

} // namespace
} // namespace orvane::sender::x11
