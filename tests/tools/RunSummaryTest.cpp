/*
 * Adds the snapshots of single intervals to a run's summary and checks the totals, then checks how
 * one snapshot is written as JSON and as text. Counts and interval lengths add up, medians and
 * mean coverage are weighted by frames, and the P99 figures and maxima keep the worst interval.
 * The inputs are chosen uneven, 1 to 3 in frames, so that a weighted mean and a plain one give
 * different results.
 */
#include "orvane-link/RunSummary.h"

#include "SenderSnapshotFields.h"
#include "orvane-link/SnapshotFormat.h"

#include <gtest/gtest.h>

namespace orvane::tools {
namespace {

// Derives the counts from `sent` so that the totals are easy to foresee: 100 sent frames give 101
// captured, 1 superseded, 50 full, 100,000 bytes and 300 rectangles. The display figures are left
// for the test to set.
measurement::SenderSnapshot senderInterval(double interval, std::int64_t sent, double meanCoverage,
                                           double maxCoverage, double p50, double p99, double max) {
    measurement::SenderSnapshot s;
    s.interval = interval;
    s.capturedFrames = sent + 1;
    s.sentFrames = sent;
    s.supersededFrames = 1;
    s.fullFrames = sent / 2;
    s.bytes = sent * 1000;
    s.rects = sent * 3;
    s.meanCoverage = meanCoverage;
    s.maxCoverage = maxCoverage;
    s.latencyP50 = p50;
    s.latencyP99 = p99;
    s.latencyMax = max;
    return s;
}

// With 100 and 300 frames the weighted means are (20 + 180) / 400 = 0.5 for coverage and (200 +
// 1200) / 400 = 3.5 for the median latency.
TEST(RunSummaryTest, SenderFiguresOverTheWholeRun) {
    RunSummary summary;
    auto a = senderInterval(1.0, 100, 0.2, 0.5, 2.0, 4.0, 5.0);
    a.recentLatency = 2.5;
    a.displayDelay = 1.0;
    a.displayPresentedFPS = 100;
    a.displayPacing = 8;
    a.displayComparedPerSecond = 90;
    auto b = senderInterval(1.0, 300, 0.6, 0.7, 4.0, 9.0, 12.0);
    b.recentLatency = 3.5;
    b.displayDelay = 3.0;
    b.displayPresentedFPS = 120;
    b.displayPacing = 9;
    b.displayComparedPerSecond = 110;
    summary.add(a);
    // The empty interval lengthens the run to 2.5 but must not pull any average down.
    summary.add(measurement::SenderSnapshot{0.5}); // an interval without data
    summary.add(b);
    const measurement::SenderSnapshot total = summary.sender();
    EXPECT_DOUBLE_EQ(total.interval, 2.5);
    EXPECT_EQ(total.capturedFrames, 101 + 301);
    EXPECT_EQ(total.sentFrames, 400);
    EXPECT_EQ(total.supersededFrames, 2);
    EXPECT_EQ(total.fullFrames, 50 + 150);
    EXPECT_EQ(total.bytes, 400'000);
    EXPECT_EQ(total.rects, 1200);
    EXPECT_DOUBLE_EQ(total.meanCoverage, (0.2 * 100 + 0.6 * 300) / 400);
    EXPECT_DOUBLE_EQ(total.maxCoverage, 0.7);
    EXPECT_DOUBLE_EQ(total.latencyP50, (2.0 * 100 + 4.0 * 300) / 400);
    EXPECT_DOUBLE_EQ(total.latencyP99, 9.0);
    EXPECT_DOUBLE_EQ(total.latencyMax, 12.0);
    EXPECT_DOUBLE_EQ(total.recentLatency, 3.5);
    // A plain mean over the two intervals with display figures: (1 + 3) / 2 = 2. Weighting by sent
    // frames would give 2.5, and counting the empty interval would give 4 / 3.
    EXPECT_DOUBLE_EQ(total.displayDelay, 2.0);
    EXPECT_DOUBLE_EQ(total.displayPresentedFPS, 110);
    EXPECT_DOUBLE_EQ(total.displayComparedPerSecond, 100);
    EXPECT_DOUBLE_EQ(total.displayPacing, 9);
}

TEST(RunSummaryTest, NoIntervalsGiveAllZero) {
    // Averages over no frames must come out as 0: a 0 / 0 in floating point gives NaN, which
    // equals nothing, and the comparison would fail.
    const RunSummary summary;
    EXPECT_EQ(summary.sender(), measurement::SenderSnapshot{});
    EXPECT_EQ(summary.receiver(), measurement::ReceiverSnapshot{});
}

TEST(RunSummaryTest, ReceiverFiguresOverTheWholeRun) {
    measurement::ReceiverSnapshot a;
    a.interval = 1;
    a.receivedFrames = 50;
    a.presentedFrames = 50;
    a.draws = 50;
    a.bytes = 5000;
    a.recentWait = 1.0;
    a.unevenFrames = 2;
    a.comparedFrames = 40;
    a.pacing = 8;
    a.presentDelayP50 = 1.0;
    a.presentDelayP99 = 3.0;
    a.recentDelay = 1.5;
    // What is not overwritten below stays as in `a`, so bytes, uneven and compared frames simply
    // double.
    measurement::ReceiverSnapshot b = a;
    b.receivedFrames = 150;
    b.presentedFrames = 150;
    b.draws = 150;
    b.recentWait = 3.0;
    b.presentDelayP50 = 3.0;
    b.presentDelayP99 = 2.0;
    b.recentDelay = 2.5;
    b.pacing = 9;
    RunSummary summary;
    summary.add(a);
    summary.add(b);
    const measurement::ReceiverSnapshot total = summary.receiver();
    EXPECT_DOUBLE_EQ(total.interval, 2);
    EXPECT_EQ(total.receivedFrames, 200);
    EXPECT_EQ(total.presentedFrames, 200);
    EXPECT_EQ(total.draws, 200);
    EXPECT_EQ(total.bytes, 10000);
    EXPECT_EQ(total.unevenFrames, 4);
    EXPECT_EQ(total.comparedFrames, 80);
    // The wait is a plain mean, (1 + 3) / 2; weighted by frames it would be 2.5.
    EXPECT_DOUBLE_EQ(total.recentWait, 2.0);
    // Weighted by presented frames: (50 + 450) / 200 = 2.5.
    EXPECT_DOUBLE_EQ(total.presentDelayP50, (1.0 * 50 + 3.0 * 150) / 200);
    // Here the earlier interval has the larger P99, which tells the maximum apart from the last
    // value.
    EXPECT_DOUBLE_EQ(total.presentDelayP99, 3.0);
    EXPECT_DOUBLE_EQ(total.recentDelay, 2.5);
    EXPECT_DOUBLE_EQ(total.pacing, 9);
}

// The order is part of the output. nlohmann's default object type sorts its keys, which would put
// "bytes" before "interval", so the check needs a type that keeps insertion order.
TEST(SnapshotFormatTest, JsonMembersAreTheFieldNamesInOrder) {
    measurement::SenderSnapshot s;
    s.interval = 1.5;
    s.sentFrames = 7;
    s.latencyP50 = 2.25;
    s.displayPacing = 3;
    const auto json = SnapshotFormat::json(s);
    std::vector<std::string> names;
    for (const auto& [key, value] : json.items()) {
        names.push_back(key);
    }
    // A field added to the sender's JSON also has to enter the shared list, at the place where it
    // is printed.
    EXPECT_EQ(names, senderSnapshotFields);
    EXPECT_EQ(json["sentFrames"], 7);
    EXPECT_DOUBLE_EQ(json["latencyP50"].get<double>(), 2.25);
    EXPECT_DOUBLE_EQ(json["interval"].get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(json["displayPacing"].get<double>(), 3);

    measurement::ReceiverSnapshot r;
    r.receivedFrames = 9;
    r.presentDelayP99 = 4.5;
    const auto rj = SnapshotFormat::json(r);
    names.clear();
    for (const auto& [key, value] : rj.items()) {
        names.push_back(key);
    }
    // Every receiver field is listed, including those left at their defaults, so a zero value must
    // not drop a member.
    EXPECT_EQ(names, (std::vector<std::string>{"interval", "receivedFrames", "presentedFrames", "draws",
                                               "bytes", "recentWait", "unevenFrames", "comparedFrames",
                                               "pacing", "presentDelayP50", "presentDelayP99", "recentDelay",
                                               "recentDelayP99"}));
    EXPECT_EQ(rj["receivedFrames"], 9);
    EXPECT_DOUBLE_EQ(rj["presentDelayP99"].get<double>(), 4.5);
}

TEST(SnapshotFormatTest, TextLinesCarryTheMainFigures) {
    measurement::SenderSnapshot s;
    s.interval = 1;
    s.sentFrames = 118;
    s.capturedFrames = 120;
    s.latencyP50 = 1.25;
    // Fragments are searched for, so the wording between the figures may change while number,
    // label and unit must stay together.
    const std::string line = SnapshotFormat::text(s);
    EXPECT_NE(line.find("120 captured"), std::string::npos) << line;
    EXPECT_NE(line.find("118 sent"), std::string::npos) << line;
    EXPECT_NE(line.find("p50 1.25 ms"), std::string::npos) << line;
    measurement::ReceiverSnapshot r;
    r.receivedFrames = 33;
    EXPECT_NE(SnapshotFormat::text(r).find("33 received"), std::string::npos);
}

} // namespace
} // namespace orvane::tools
