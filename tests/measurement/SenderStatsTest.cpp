/*
 * Checks the sender's statistics, which combine figures recorded locally with reports received
 * from the other end. Local counts, coverage and latencies belong to an interval that ends with
 * each snapshot(), while a ring of recent latencies carries on. Display and pace reports are
 * stored separately, and every snapshot derives its display fields from the latest of each.
 * resetLink() forgets the ring and the reports but leaves the interval's counters alone. The last
 * test records from four threads while snapshots are being taken.
 */
#include "measurement/SenderStats.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace orvane::measurement {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the test moves it.
struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    // The function refers back to this object, so moving now also moves the time the stats see,
    // and the object has to outlive them.
    SenderStats::Clock clock() {
        return [this] { return now; };
    }
};

TEST(SenderStats, EmptyIntervalIsAllZero) {
    ManualClock time;
    SenderStats stats(time.clock());
    EXPECT_EQ(stats.snapshot(), SenderSnapshot{});
}

TEST(SenderStats, CountsAndCoverageOfOneInterval) {
    SenderStats stats;
    stats.recordCaptured();
    stats.recordCaptured();
    stats.recordCaptured();
    // Superseded frames are a count of their own and do not lower the three captured ones.
    stats.recordSuperseded();
    // The arguments are bytes, rectangles and the share of the picture covered. The three calls
    // add up to 2 + 1 + 1 = 4 rectangles.
    stats.recordSent(32 * 3 + 1000, 2, 0.25);
    stats.recordSent(32 * 2 + 4000, 1, 0.999);     // exactly 0.999 is a full frame
    stats.recordSent(32 * 2 + 3996, 1, 0.9989999); // just below is not

    const SenderSnapshot s = stats.snapshot();
    EXPECT_EQ(s.capturedFrames, 3);
    EXPECT_EQ(s.supersededFrames, 1);
    EXPECT_EQ(s.sentFrames, 3);
    EXPECT_EQ(s.fullFrames, 1);
    EXPECT_EQ(s.bytes, 32 * 7 + 1000 + 4000 + 3996);
    EXPECT_EQ(s.rects, 4);
    // The mean gives each sent frame the same weight, whatever its bytes or rectangles.
    EXPECT_DOUBLE_EQ(s.meanCoverage, (0.25 + 0.999 + 0.9989999) / 3);
    EXPECT_DOUBLE_EQ(s.maxCoverage, 0.999);
}

TEST(SenderStats, OneLatencyIsEveryPercentileAndTheMaximum) {
    SenderStats stats;
    // Latencies go in as seconds and come out as milliseconds: 0.0125 becomes 12.5. With a single
    // value every rank falls on it, in the interval's list and in the ring.
    stats.recordLatency(0.0125);
    const SenderSnapshot s = stats.snapshot();
    EXPECT_DOUBLE_EQ(s.latencyP50, 12.5);
    EXPECT_DOUBLE_EQ(s.latencyP99, 12.5);
    EXPECT_DOUBLE_EQ(s.latencyMax, 12.5);
    EXPECT_DOUBLE_EQ(s.recentLatency, 12.5);
    EXPECT_DOUBLE_EQ(s.recentLatencyP99, 12.5);
}

TEST(SenderStats, IntervalFiguresRestartWhileRecentFiguresCarryOver) {
    SenderStats stats;
    // 300 latencies of 300 down to 1 ms: the interval sees all, the ring only the last 240.
    for (int i = 300; i >= 1; --i) {
        // Counting down tells the two ends of the ring apart. The last 240 values are 240 down to
        // 1, with a median of 120; had the first 240 been kept, it would be 180.
        stats.recordLatency(i / 1000.0);
    }
    // Gives the first interval a coverage, so the zeros in the second snapshot show that it was
    // cleared.
    stats.recordSent(64, 1, 0.5);
    const SenderSnapshot first = stats.snapshot();
    EXPECT_DOUBLE_EQ(first.latencyP50, 150);
    EXPECT_DOUBLE_EQ(first.latencyP99, 297);
    EXPECT_DOUBLE_EQ(first.latencyMax, 300);
    EXPECT_DOUBLE_EQ(first.recentLatency, 120);
    EXPECT_DOUBLE_EQ(first.recentLatencyP99, 238);

    const SenderSnapshot second = stats.snapshot();
    EXPECT_EQ(second.sentFrames, 0);
    // No frame was sent in this interval, so the mean has nothing to divide by and must read zero,
    // not NaN.
    EXPECT_EQ(second.meanCoverage, 0);
    EXPECT_EQ(second.maxCoverage, 0);
    EXPECT_EQ(second.latencyP50, 0);
    EXPECT_EQ(second.latencyMax, 0);
    EXPECT_DOUBLE_EQ(second.recentLatency, 120);
    EXPECT_DOUBLE_EQ(second.recentLatencyP99, 238);

    // Only this call empties the ring; the second snapshot still showed its figures unchanged.
    stats.resetLink();
    const SenderSnapshot third = stats.snapshot();
    EXPECT_EQ(third.recentLatency, 0);
    EXPECT_EQ(third.recentLatencyP99, 0);
}

TEST(SenderStats, IntervalMeasuresTheTimeBetweenSnapshots) {
    ManualClock time;
    SenderStats stats(time.clock());
    time.now += 1250ms;
    EXPECT_DOUBLE_EQ(stats.snapshot().interval, 1.25); // from construction to the first snapshot
    time.now += 30ms;
    EXPECT_DOUBLE_EQ(stats.snapshot().interval, 0.03);
    EXPECT_DOUBLE_EQ(stats.snapshot().interval, 0);
}

struct ReportCase {
    std::string name;
    // An empty optional means that the report is never handed over, which is a different case from
    // a report full of zeros.
    std::optional<link::DisplayReportMessage> display;
    std::optional<link::PaceReportMessage> pace;
    // displayDelay, displayDelayP99, displayPresentedFPS, displayDrawsPerSecond, displayWait,
    // displayUnevenPerSecond, displayComparedPerSecond, displayPacing
    std::vector<double> expected;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class SenderReportCases : public ::testing::TestWithParam<ReportCase> {};

TEST_P(SenderReportCases, ReportsBecomeDisplayFields) {
    const ReportCase& c = GetParam();
    SenderStats stats;
    if (c.display) {
        stats.setDisplayReport(*c.display);
    }
    if (c.pace) {
        stats.setPaceReport(*c.pace);
    }
    for (int round = 0; round < 2; ++round) { // reports keep showing until replaced
        SCOPED_TRACE(round);
        const SenderSnapshot s = stats.snapshot();
        // The order must match the list given beside the expected values, since the two are
        // compared by index.
        const std::vector<double> got = {
            s.displayDelay, s.displayDelayP99,        s.displayPresentedFPS,      s.displayDrawsPerSecond,
            s.displayWait,  s.displayUnevenPerSecond, s.displayComparedPerSecond, s.displayPacing};
        // Has to stop the test on a mismatch, because the loop below indexes both vectors up to
        // the length of got.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i], c.expected[i]) << "field " << i;
        }
    }
}

// Counts are divided by the report's own interval: in LongerInterval 240 presented frames over
// 2'000 ms give 120 per second, and 4 uneven ones give 2. Delays, waits and pacing are
// microseconds shown as milliseconds, so 12'345 reads 12.345. With an interval of zero the rates
// are zero. A display report still shows its delays and wait then, but a pace report shows
// nothing, not even its pacing of 9'000.
INSTANTIATE_TEST_SUITE_P(
    SenderStats, SenderReportCases,
    ::testing::Values(ReportCase{"NoReports", {}, {}, {0, 0, 0, 0, 0, 0, 0, 0}},
                      ReportCase{"BothReports",
                                 link::DisplayReportMessage{12'345, 20'001, 999, 118, 1000, 121, 2'500},
                                 link::PaceReportMessage{3, 110, 8'750, 1000},
                                 {12.345, 20.001, 118, 121, 2.5, 3, 110, 8.75}},
                      ReportCase{"LongerInterval",
                                 link::DisplayReportMessage{1'000, 2'000, 0, 240, 2000, 250, 500},
                                 link::PaceReportMessage{4, 200, 0, 2000},
                                 {1, 2, 120, 125, 0.5, 2, 100, 0}},
                      // The receivedFrames of a report plays no part.
                      ReportCase{"DisplayReportWithZeroInterval",
                                 link::DisplayReportMessage{4'000, 9'000, 50, 60, 0, 70, 1'500},
                                 {},
                                 {4, 9, 0, 0, 1.5, 0, 0, 0}},
                      ReportCase{"PaceReportWithZeroInterval",
                                 {},
                                 link::PaceReportMessage{5, 100, 9'000, 0},
                                 {0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(SenderStats, ResetLinkForgetsReportsAndNewReportsReplaceOld) {
    SenderStats stats;
    stats.setDisplayReport(link::DisplayReportMessage{5'000, 6'000, 1, 1, 1000, 1, 1'000});
    stats.setPaceReport(link::PaceReportMessage{1, 2, 3'000, 1000});
    // Replaces only the earlier display report, so the delay reads 7 and not 5 or a mean of the
    // two.
    stats.setDisplayReport(link::DisplayReportMessage{7'000, 8'000, 1, 1, 1000, 1, 1'000});
    EXPECT_DOUBLE_EQ(stats.snapshot().displayDelay, 7);

    stats.resetLink();
    // One call drops both kinds of report: delay and wait come from the display report, pacing and
    // the compared rate from the pace report.
    const SenderSnapshot s = stats.snapshot();
    EXPECT_EQ(s.displayDelay, 0);
    EXPECT_EQ(s.displayWait, 0);
    EXPECT_EQ(s.displayPacing, 0);
    EXPECT_EQ(s.displayComparedPerSecond, 0);
}

TEST(SenderStats, ResetLinkLeavesIntervalCounters) {
    SenderStats stats;
    stats.recordCaptured();
    stats.recordSent(64, 1, 1.0);
    // Frames recorded before the reset still belong to the running interval and must appear in its
    // snapshot.
    stats.resetLink();
    const SenderSnapshot s = stats.snapshot();
    EXPECT_EQ(s.capturedFrames, 1);
    EXPECT_EQ(s.sentFrames, 1);
    EXPECT_EQ(s.fullFrames, 1);
}

// Snapshots taken while other threads record see whole operations only.
TEST(SenderStats, ConcurrentRecordingLosesNothing) {
    SenderStats stats;
    constexpr int perThread = 20'000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // perThread needs no capture, because it is a constant whose value alone is used.
        threads.emplace_back([&stats] {
            for (int i = 0; i < perThread; ++i) {
                stats.recordSent(96, 2, 0.5);
                stats.recordLatency(0.001);
            }
        });
    }
    std::int64_t sent = 0;
    std::int64_t rects = 0;
    std::int64_t bytes = 0;
    for (int i = 0; i < 50; ++i) {
        const SenderSnapshot s = stats.snapshot();
        // Every call adds 96 bytes and 2 rectangles, so these ratios hold in any snapshot unless
        // it catches a call half done.
        EXPECT_EQ(s.rects, 2 * s.sentFrames);
        EXPECT_EQ(s.bytes, 96 * s.sentFrames);
        // Snapshots hand over their counts and start again from zero, so no frame may be missing
        // or appear twice in the sums.
        sent += s.sentFrames;
        rects += s.rects;
        bytes += s.bytes;
    }
    // Joining first makes sure that the last snapshot holds all that is left. The totals are then
    // 80'000 frames, 160'000 rectangles and 7'680'000 bytes.
    for (auto& thread : threads) {
        thread.join();
    }
    const SenderSnapshot last = stats.snapshot();
    EXPECT_EQ(sent + last.sentFrames, 4 * perThread);
    EXPECT_EQ(rects + last.rects, 8 * perThread);
    EXPECT_EQ(bytes + last.bytes, 96 * 4 * perThread);
}

} // namespace
} // namespace orvane::measurement
