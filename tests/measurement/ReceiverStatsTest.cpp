/*
 * Checks the receiver's statistics: recording calls feed them, and snapshot() returns the figures
 * and starts a new interval. Three kinds of state are told apart by what clears them. Counters and
 * the interval's list of delays restart with each snapshot, the rings of recent values and the
 * last frame's glass baseline survive it but are cleared by resetLink(), and the pacing value
 * survives both. Timestamps go in as nanoseconds and delays come out as milliseconds. The last
 * test runs two recording threads against repeated snapshots to show that operations are neither
 * torn nor lost.
 */
#include "measurement/ReceiverStats.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace orvane::measurement {
namespace {

// Nanoseconds in a millisecond, the unit of the timestamps below.
constexpr std::uint64_t ms = 1'000'000;
// One refresh at 120 Hz in nanoseconds, 1'000'000'000 / 120 with the fraction dropped.
constexpr std::uint64_t refresh120 = 8'333'333;

using namespace std::chrono_literals;

// A clock that moves only when the test moves it.
struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    // The returned function holds a pointer to this object, so the clock must outlive the stats
    // and stay where it is. The tests declare it before the stats for that reason.
    ReceiverStats::Clock clock() {
        return [this] { return now; };
    }
};

TEST(ReceiverStats, EmptyIntervalIsAllZero) {
    ManualClock time;
    ReceiverStats stats(time.clock());
    // The clock has not moved since construction, so the interval is zero as well and a default
    // snapshot matches in full.
    EXPECT_EQ(stats.snapshot(), ReceiverSnapshot{});
}

TEST(ReceiverStats, IntervalMeasuresTheTimeBetweenSnapshots) {
    ManualClock time;
    ReceiverStats stats(time.clock());
    time.now += 1250ms;
    EXPECT_DOUBLE_EQ(stats.snapshot().interval, 1.25); // from construction to the first snapshot
    time.now += 30ms;
    EXPECT_DOUBLE_EQ(stats.snapshot().interval, 0.03);
    EXPECT_DOUBLE_EQ(stats.snapshot().interval, 0);
}

TEST(ReceiverStats, CountsOfOneInterval) {
    ReceiverStats stats;
    stats.recordReceived(32);
    // Each call counts one frame whatever its size, so the two calls give 2 frames and 32 + 464 =
    // 496 bytes.
    stats.recordReceived(32 + 32 + 400);
    const std::vector<std::uint64_t> received = {10 * ms, 12 * ms};
    stats.recordDraw(received, 15 * ms);
    // A draw that shows no new frame still counts as a draw but adds no wait, so the median below
    // rests on the first draw's two waits alone.
    stats.recordDraw({}, 20 * ms);
    stats.setPacing(1.5);
    // Pacing is a latest value and not an average: 8.25 replaces 1.5.
    stats.setPacing(8.25);

    const ReceiverSnapshot s = stats.snapshot();
    EXPECT_EQ(s.receivedFrames, 2);
    EXPECT_EQ(s.bytes, 32 + 32 + 32 + 400);
    EXPECT_EQ(s.draws, 2);
    EXPECT_DOUBLE_EQ(s.recentWait, 3); // waits 5 and 3 ms: nearest-rank median is the smaller
    EXPECT_DOUBLE_EQ(s.pacing, 8.25);
    EXPECT_EQ(s.presentedFrames, 0);
}

TEST(ReceiverStats, PresentedDelaysOfTheIntervalAndOfTheLast240) {
    ReceiverStats stats;
    // Delays of 1…300 ms; the ring keeps 61…300.
    for (std::uint64_t i = 1; i <= 300; ++i) {
        // The interval's list takes all 300 delays, so its nearest ranks are 150 and 297. The ring
        // has room for 240, which is why the same calls give different recent figures: rank 120
        // counted from 61 is 180.
        stats.recordPresented(1000 * ms, 1000 * ms + i * ms);
    }
    const ReceiverSnapshot first = stats.snapshot();
    EXPECT_EQ(first.presentedFrames, 300);
    EXPECT_DOUBLE_EQ(first.presentDelayP50, 150);
    EXPECT_DOUBLE_EQ(first.presentDelayP99, 297);
    EXPECT_DOUBLE_EQ(first.recentDelay, 180);    // rank 120 of 61…300
    EXPECT_DOUBLE_EQ(first.recentDelayP99, 298); // rank 238 of 61…300

    // The interval's list now holds this one delay, so both of its percentiles are 1000.5, while
    // the ring only loses its oldest entry.
    stats.recordPresented(0, 1000 * ms + 500'000);
    const ReceiverSnapshot second = stats.snapshot();
    EXPECT_EQ(second.presentedFrames, 1);
    EXPECT_DOUBLE_EQ(second.presentDelayP50, 1000.5);
    EXPECT_DOUBLE_EQ(second.presentDelayP99, 1000.5);
    EXPECT_DOUBLE_EQ(second.recentDelay, 181); // 1000.5 replaced 61: 62…300 and 1000.5
    EXPECT_DOUBLE_EQ(second.recentDelayP99, 299);
}

// The timestamps are unsigned, so 9 ms minus 10 ms taken directly would wrap to nearly 2^64
// nanoseconds. The difference has to be signed to come out as -1 ms, for presented delays and draw
// waits alike.
TEST(ReceiverStats, GlassBeforeReceiptGivesANegativeDelayNotAWrappedOne) {
    ReceiverStats stats;
    stats.recordPresented(10 * ms, 9 * ms);
    const std::vector<std::uint64_t> received = {10 * ms};
    stats.recordDraw(received, 8 * ms);
    const ReceiverSnapshot s = stats.snapshot();
    EXPECT_DOUBLE_EQ(s.presentDelayP50, -1);
    EXPECT_DOUBLE_EQ(s.recentWait, -2);
}

TEST(ReceiverStats, ResetLinkClearsRingsAndBaselineButNotCounters) {
    ReceiverStats stats;
    stats.recordPresented(0, 4 * ms);
    const std::vector<std::uint64_t> received = {0};
    stats.recordDraw(received, 2 * ms);
    // Sets the baseline that resetLink() must drop. Were it kept, the frame recorded after the
    // reset would lie one refresh later on both clocks and count as compared.
    stats.recordGlass(100 * ms, 200 * ms, refresh120);
    stats.setPacing(3);
    stats.resetLink();
    // Without the baseline this frame cannot be compared.
    stats.recordGlass(100 * ms + refresh120, 200 * ms + refresh120, refresh120);

    const ReceiverSnapshot s = stats.snapshot();
    EXPECT_EQ(s.presentedFrames, 1);
    EXPECT_EQ(s.draws, 1);
    EXPECT_DOUBLE_EQ(s.presentDelayP50, 4); // the interval's list is not part of the link view
    // The rings behind the recent figures are empty after the reset and read as zero, although the
    // same 4 ms delay still shows in the interval's percentile.
    EXPECT_EQ(s.recentDelay, 0);
    EXPECT_EQ(s.recentDelayP99, 0);
    EXPECT_EQ(s.recentWait, 0);
    EXPECT_EQ(s.comparedFrames, 0);
    EXPECT_DOUBLE_EQ(s.pacing, 3);
}

TEST(ReceiverStats, SnapshotRestartsCountersButKeepsRecentFiguresPacingAndBaseline) {
    ReceiverStats stats;
    stats.recordReceived(64);
    stats.recordPresented(0, 6 * ms);
    const std::vector<std::uint64_t> received = {0};
    stats.recordDraw(received, 1 * ms);
    stats.setPacing(7);
    stats.recordGlass(100 * ms, 200 * ms, refresh120);
    (void)stats.snapshot();

    // Judged against the frame recorded before the discarded snapshot, which shows that the
    // baseline carries over from one interval to the next.
    stats.recordGlass(100 * ms + refresh120, 200 * ms + refresh120, refresh120);
    const ReceiverSnapshot s = stats.snapshot();
    EXPECT_EQ(s.receivedFrames, 0);
    EXPECT_EQ(s.bytes, 0);
    EXPECT_EQ(s.presentedFrames, 0);
    EXPECT_EQ(s.draws, 0);
    EXPECT_EQ(s.presentDelayP50, 0);
    EXPECT_DOUBLE_EQ(s.recentDelay, 6);
    EXPECT_DOUBLE_EQ(s.recentWait, 1);
    EXPECT_DOUBLE_EQ(s.pacing, 7);
    EXPECT_EQ(s.comparedFrames, 1);
}

// Two presented frames: the first sets the baseline, the second is judged against it.
struct GlassCase {
    std::string name;
    std::uint64_t firstCapture;
    std::uint64_t firstGlass;
    std::uint64_t secondCapture;
    std::uint64_t secondGlass;
    // Scales both rules of the comparison: spacings may differ by up to half of it, and captures
    // three of it apart are not compared.
    std::uint64_t refreshInterval;
    std::int64_t compared;
    std::int64_t uneven;
};

void PrintTo(const GlassCase& c, std::ostream* os) {
    *os << c.name;
}

class GlassCases : public ::testing::TestWithParam<GlassCase> {};

// Both frames share one snapshot, so the counts come from the second frame alone, the first having
// nothing to be measured against.
TEST_P(GlassCases, SpacingComparison) {
    const GlassCase& c = GetParam();
    ReceiverStats stats;
    stats.recordGlass(c.firstCapture, c.firstGlass, c.refreshInterval);
    stats.recordGlass(c.secondCapture, c.secondGlass, c.refreshInterval);
    const ReceiverSnapshot s = stats.snapshot();
    EXPECT_EQ(s.comparedFrames, c.compared);
    EXPECT_EQ(s.unevenFrames, c.uneven);

    // Whatever happened, the second frame is now the baseline: a third frame one refresh later
    // on both clocks is compared and even.
    stats.recordGlass(c.secondCapture + c.refreshInterval, c.secondGlass + c.refreshInterval,
                      c.refreshInterval);
    // The previous snapshot restarted the counters, so these two counts belong to the third frame
    // only.
    const ReceiverSnapshot next = stats.snapshot();
    EXPECT_EQ(next.comparedFrames, 1);
    EXPECT_EQ(next.unevenFrames, 0);
}

// Capture and glass times start 4 s apart, yet the even cases pass, because spacings are compared
// and not the times themselves. Starting well above zero leaves room for the cases that step
// backwards.
constexpr std::uint64_t c0 = 5'000 * ms;
constexpr std::uint64_t g0 = 9'000 * ms;

// Half a refresh is 8'333'333 / 2 = 4'166'666 ns in integer division, and a difference of exactly
// that is still even. In the first case the spacings are 8.3 and 16.7 ms, 8.4 ms apart, so the
// frame is uneven. Glass arriving too soon counts in the same way: 20 against 8 ms differs by 12.
// Three refreshes are 24'999'999 ns, so one nanosecond less is still compared. Equal glass times
// are compared, whereas equal capture times are not.
INSTANTIATE_TEST_SUITE_P(
    ReceiverStats, GlassCases,
    ::testing::Values(
        GlassCase{"At120HzTwiceTheCaptureSpacingIsUneven", c0, g0, c0 + 8'300'000, g0 + 16'700'000,
                  refresh120, 1, 1},
        GlassCase{"At120HzNearlyTheCaptureSpacingIsEven", c0, g0, c0 + 8'300'000, g0 + 8'400'000, refresh120,
                  1, 0},
        GlassCase{"ExactlyHalfARefreshOffIsStillEven", c0, g0, c0 + 10 * ms, g0 + 10 * ms + refresh120 / 2,
                  refresh120, 1, 0},
        GlassCase{"OneNanosecondMoreIsUneven", c0, g0, c0 + 10 * ms, g0 + 10 * ms + refresh120 / 2 + 1,
                  refresh120, 1, 1},
        GlassCase{"GlassSoonerThanCaptureSpacingIsUnevenToo", c0, g0, c0 + 20 * ms, g0 + 8 * ms, refresh120,
                  1, 1},
        GlassCase{"JustUnderThreeRefreshesIsCompared", c0, g0, c0 + 3 * refresh120 - 1,
                  g0 + 3 * refresh120 - 1, refresh120, 1, 0},
        GlassCase{"ThreeRefreshesApartIsNotCompared", c0, g0, c0 + 3 * refresh120, g0 + 90 * ms, refresh120,
                  0, 0},
        GlassCase{"SameCaptureTimeIsNotCompared", c0, g0, c0, g0 + 8 * ms, refresh120, 0, 0},
        GlassCase{"EarlierCaptureTimeIsNotCompared", c0, g0, c0 - 1 * ms, g0 + 8 * ms, refresh120, 0, 0},
        GlassCase{"EarlierGlassTimeIsNotCompared", c0, g0, c0 + 8 * ms, g0 - 1, refresh120, 0, 0},
        GlassCase{"SameGlassTimeIsComparedAndUneven", c0, g0, c0 + 8 * ms, g0, refresh120, 1, 1}),
    [](const auto& info) { return info.param.name; });

TEST(ReceiverStats, FirstFrameHasNothingToBeComparedWith) {
    ReceiverStats stats;
    stats.recordGlass(c0, g0, refresh120);
    const ReceiverSnapshot s = stats.snapshot();
    EXPECT_EQ(s.comparedFrames, 0);
    EXPECT_EQ(s.unevenFrames, 0);
}

TEST(ReceiverStats, ConcurrentCallersSeeWholeOperations) {
    ReceiverStats stats;
    constexpr int perThread = 20'000;
    // Only this thread records received frames, each of 100 bytes, so the bytes of any snapshot
    // must be exactly 100 times its frames. A snapshot that fell between the two updates would
    // break that.
    std::thread receiver([&] {
        for (int i = 0; i < perThread; ++i) {
            stats.recordReceived(100);
        }
    });
    std::thread renderer([&] {
        for (int i = 0; i < perThread; ++i) {
            const std::uint64_t t = static_cast<std::uint64_t>(i) * ms;
            const std::uint64_t received[] = {t};
            stats.recordDraw(received, t + ms);
            stats.recordPresented(t, t + 2 * ms);
            stats.recordGlass(t, t + 2 * ms, refresh120);
        }
    });
    std::int64_t frames = 0;
    std::int64_t bytes = 0;
    std::int64_t presented = 0;
    // Each snapshot takes its counts out of the stats, so the shares are added up here and
    // completed by a last snapshot.
    for (int i = 0; i < 50; ++i) {
        const ReceiverSnapshot s = stats.snapshot();
        EXPECT_EQ(s.bytes, 100 * s.receivedFrames);
        frames += s.receivedFrames;
        bytes += s.bytes;
        presented += s.presentedFrames;
    }
    // Both threads must have finished before the last snapshot, or frames recorded after it would
    // be missing from the totals.
    receiver.join();
    renderer.join();
    const ReceiverSnapshot last = stats.snapshot();
    EXPECT_EQ(frames + last.receivedFrames, perThread);
    EXPECT_EQ(bytes + last.bytes, 100 * perThread);
    EXPECT_EQ(presented + last.presentedFrames, perThread);
}

} // namespace
} // namespace orvane::measurement
