/*
 * Checks how one receiver snapshot is turned into the two messages that carry its figures to the
 * sender. A table of cases pins the conversion: seconds become whole milliseconds, milliseconds
 * become whole microseconds, and each result is held within an unsigned 32-bit field. A second
 * test takes a real snapshot through encoding, decoding and SenderStats and compares both ends.
 * Both messages come from the same snapshot, because taking a snapshot starts a new interval.
 */
#include "measurement/ReceiverReports.h"

#include "link/WireFormat.h"
#include "measurement/ReceiverStats.h"
#include "measurement/SenderStats.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace orvane::measurement {
namespace {

struct ReportCase {
    std::string name;
    ReceiverSnapshot snapshot;
    link::DisplayReportMessage display;
    link::PaceReportMessage pace;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name on
// failure instead of the struct's raw bytes.
void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

// The fields that stay out of the reports get fixed nonzero values, so a conversion that picked
// one of them would fail the equality checks.
ReceiverSnapshot snapshotOf(double interval, std::int64_t received, std::int64_t presented,
                            std::int64_t draws, double recentWait, std::int64_t uneven, std::int64_t compared,
                            double pacing, double recentDelay, double recentDelayP99) {
    ReceiverSnapshot s;
    s.interval = interval;
    s.receivedFrames = received;
    s.presentedFrames = presented;
    s.draws = draws;
    s.bytes = 123'456'789; // not reported
    s.recentWait = recentWait;
    s.unevenFrames = uneven;
    s.comparedFrames = compared;
    s.pacing = pacing;
    s.presentDelayP50 = 77; // not reported: the recent figures go out instead
    s.presentDelayP99 = 88;
    s.recentDelay = recentDelay;
    s.recentDelayP99 = recentDelayP99;
    return s;
}

// Held in 64 bits so that u32Max + 1 and u32Max + 7 are real values past the field's limit instead
// of wrapping to small ones.
constexpr std::int64_t u32Max = 4'294'967'295;

class ReceiverReportCases : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReceiverReportCases, SnapshotBecomesTheTwoReports) {
    const ReportCase& c = GetParam();
    EXPECT_EQ(ReceiverReports::displayReport(c.snapshot), c.display);
    EXPECT_EQ(ReceiverReports::paceReport(c.snapshot), c.pace);
}

// In HalfAwayFromZero the interval of 0.0015 s is 1.5 ms and becomes 2. In the large case a wait
// of 4'294'967.296 ms is 4'294'967'296 µs, one past the maximum, and is held at it. In the last
// case 4'294'967.2944 ms rounds down to 4'294'967'294 µs and still fits.
INSTANTIATE_TEST_SUITE_P(
    ReceiverReports, ReceiverReportCases,
    ::testing::Values(ReportCase{"Empty", ReceiverSnapshot{}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
                      ReportCase{"TypicalSecond",
                                 snapshotOf(1.0004, 120, 118, 121, 1.25, 2, 117, 8.75, 10.2, 14.9),
                                 {10'200, 14'900, 120, 118, 1000, 121, 1'250},
                                 {2, 117, 8'750, 1000}},
                      ReportCase{"TwoSeconds",
                                 snapshotOf(2, 1, 1, 1, 0, 0, 0, 0, 0, 0),
                                 {0, 0, 1, 1, 2000, 1, 0},
                                 {0, 0, 0, 2000}},
                      // 2.5 µs is 0.0025 ms: halves go away from zero; 2.4 µs goes down.
                      ReportCase{"HalfAwayFromZero",
                                 snapshotOf(0.0015, 0, 0, 0, 0.0025, 0, 0, 0.0024, 0.0005, 0.0004999),
                                 {1, 0, 0, 0, 2, 0, 3},
                                 {0, 0, 2, 2}},
                      ReportCase{"NegativeValuesGiveZero",
                                 snapshotOf(-1, -5, -6, -7, -0.5, -8, -9, -3, -2, -0.0004),
                                 {0, 0, 0, 0, 0, 0, 0},
                                 {0, 0, 0, 0}},
                      ReportCase{"LargeValuesGiveTheLargestField",
                                 snapshotOf(5e6, u32Max + 1, u32Max, 1e12, 4'294'967.296, 1LL << 40,
                                            u32Max + 7, 1e300, 1e9, 5e6),
                                 {4'294'967'295, 4'294'967'295, 4'294'967'295, 4'294'967'295, 4'294'967'295,
                                  4'294'967'295, 4'294'967'295},
                                 {4'294'967'295, 4'294'967'295, 4'294'967'295, 4'294'967'295}},
                      ReportCase{"JustBelowTheLargestField",
                                 snapshotOf(0, u32Max - 1, 0, 0, 4'294'967.2944, 0, 0, 0, 0, 0),
                                 {0, 0, 4'294'967'294, 0, 0, 0, 4'294'967'294},
                                 {0, 0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

// The receiver's recent delays reach the sender's display fields to the microsecond.
TEST(ReceiverReports, RoundTripThroughTheWireAndTheSenderStats) {
    auto now = std::chrono::steady_clock::time_point{};
    // The clock reads now by reference, so advancing that variable is what gives the snapshot its
    // interval.
    ReceiverStats receiver([&] { return now; });
    for (std::uint64_t i = 1; i <= 100; ++i) {
        receiver.recordPresented(0, i * 123'457); // 0.123457 ms steps
    }
    // One wait of 2.345678 ms goes out as 2'346 µs and comes back as 2.346 ms.
    const std::uint64_t received[] = {0};
    receiver.recordDraw(received, 2'345'678);
    receiver.setPacing(8.5);
    // The captures are 8 ms apart but the glass times 12 ms or more: 16 ms, which is off by more
    // than half a refresh, so the pair counts as one compared and one uneven frame.
    receiver.recordGlass(1'000'000, 5'000'000, 8'333'333);
    receiver.recordGlass(9'000'000, 21'000'000, 8'333'333);
    now += std::chrono::milliseconds(20); // an interval of whole milliseconds
    const ReceiverSnapshot snapshot = receiver.snapshot();

    const auto display = link::WireFormat::decodeDisplayReport(
        link::WireFormat::encodeDisplayReport(ReceiverReports::displayReport(snapshot)));
    const auto pace = link::WireFormat::decodePaceReport(
        link::WireFormat::encodePaceReport(ReceiverReports::paceReport(snapshot)));

    // The rates below divide by this interval. At 20 ms, 100 presented frames make 5'000 per
    // second and a single draw makes 50.
    ASSERT_EQ(display.intervalMillis, 20u);
    ASSERT_EQ(pace.intervalMillis, display.intervalMillis);

    SenderStats sender;
    sender.setDisplayReport(display);
    sender.setPaceReport(pace);
    const SenderSnapshot s = sender.snapshot();
    // Rounding to whole microseconds can move a delay by at most half a microsecond, hence 0.0005
    // ms.
    EXPECT_NEAR(s.displayDelay, snapshot.recentDelay, 0.0005);
    EXPECT_NEAR(s.displayDelayP99, snapshot.recentDelayP99, 0.0005);
    EXPECT_NEAR(s.displayWait, 2.346, 1e-9);
    EXPECT_NEAR(s.displayPacing, 8.5, 1e-9);
    EXPECT_NEAR(s.displayPresentedFPS, 100 / (display.intervalMillis / 1000.0), 1e-6);
    EXPECT_NEAR(s.displayDrawsPerSecond, 1 / (display.intervalMillis / 1000.0), 1e-6);
    EXPECT_NEAR(s.displayUnevenPerSecond, 1 / (pace.intervalMillis / 1000.0), 1e-6);
    EXPECT_NEAR(s.displayComparedPerSecond, 1 / (pace.intervalMillis / 1000.0), 1e-6);
}

} // namespace
} // namespace orvane::measurement
