/*
 * Checks the plain functions behind the windows: status texts, formatted statistics, and the
 * arithmetic of the latency bar and chart. No widget is created. Most tests are tables of an input
 * and its exact result, and the helpers busy() and latency() build snapshots in which only the
 * fields that matter are set. Several expected values sit right at a limit, so a change in
 * rounding, clamping or a threshold shows up here.
 */
#include "fakes/CommaLocale.h"
#include "fakes/TestFiles.h"
#include "ui/LatencyGeometry.h"
#include "ui/StatusText.h"
#include "ui/ValueFormat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using measurement::SenderSnapshot;
using ::testing::ElementsAre;
using ::testing::Pointwise;

TEST(StatusTextTest, SenderStatuses) {
    using Status = session::SenderSession::Status;
    const std::vector<std::pair<Status, std::string>> table{
        {Status::connecting("Studio"), "Connecting to Studio…"},
        {Status::connected("Studio"), "Extending to Studio"},
        {Status::failed("No OpenGL device"), "No OpenGL device"},
        {Status::stopped(), "Stopped"},
        {Status::starting(), "Creating the display…"},
        {Status::needsPermission(), "Needs Screen Recording permission"},
        {Status::waitingForCable(), "Waiting for a Thunderbolt connection"},
        {Status::searching(), "Looking for the other computer…"},
    };
    // A failure's own message is shown unchanged, while the other texts are fixed or wrap the
    // computer's name.
    for (const auto& [status, text] : table) {
        EXPECT_EQ(StatusText::sender(status), text) << status.name();
    }
}

TEST(StatusTextTest, APausedDisplayChangesOnlyTheConnectedText) {
    using Status = session::SenderSession::Status;
    EXPECT_EQ(StatusText::sender(Status::connected("laptop-b"), true),
              "Extending to laptop-b — paused on the display");
    EXPECT_EQ(StatusText::sender(Status::connected("laptop-b"), false), "Extending to laptop-b");
    // With any status but connected there is no picture to pause, so the flag must leave the text
    // as it is.
    EXPECT_EQ(StatusText::sender(Status::searching(), true), StatusText::sender(Status::searching()));
}

TEST(StatusTextTest, ReceiverStatuses) {
    using Status = session::ReceiverSession::Status;
    const std::vector<std::pair<Status, std::string>> table{
        {Status::showing("fe80::1%veth0"), "Showing fe80::1%veth0"},
        {Status::paused("Work"), "Paused — switch to Orvane to show Work"},
        {Status::failed("Address in use"), "Address in use"},
        {Status::stopped(), "Stopped"},
        {Status::waitingForCable(), "Waiting for a Thunderbolt connection"},
        {Status::listening(), "Ready — waiting for the other computer"},
    };
    for (const auto& [status, text] : table) {
        EXPECT_EQ(StatusText::receiver(status), text) << status.name();
    }
}

TEST(StatusTextTest, BridgeByItsLink) {
    // Without a bridge the second argument decides: false means none was ever seen, true means one
    // was there before.
    EXPECT_EQ(StatusText::bridge(std::nullopt), "Not set up");
    EXPECT_EQ(StatusText::bridge(std::nullopt, true), "No cable"); // seen, then unplugged
    EXPECT_EQ(StatusText::bridge(discovery::BridgeState{"thunderbolt0", 4, true, {"169.254.1.2"}}),
              "Connected");
    EXPECT_EQ(StatusText::bridge(discovery::BridgeState{"thunderbolt0", 4, false, {}}), "No cable");
}

// Round figures for easy checking: over one second the counts are already rates, and 250,000,000
// bytes are 2.00 Gbps. Pacing and picture bytes keep their defaults, so Smooth Motion reads as off
// and no saving is shown.
SenderSnapshot busy() {
    SenderSnapshot s;
    s.interval = 1.0;
    s.capturedFrames = 118;
    s.sentFrames = 117;
    s.supersededFrames = 1;
    s.bytes = 250'000'000;
    s.meanCoverage = 0.012;
    s.maxCoverage = 0.5;
    s.displayPresentedFPS = 116.6;
    s.displayDrawsPerSecond = 120;
    s.displayWait = 3.44;
    s.displayUnevenPerSecond = 3;
    s.displayComparedPerSecond = 118;
    return s;
}

TEST(ValueFormatTest, SenderRowsOfABusySecond) {
    // 116.6 rounds to 117. The 3.44 ms is called "wait" here, and "held" only when pacing is on.
    EXPECT_THAT(ValueFormat::senderRows(busy()),
                ElementsAre(StatRow{"Captured", "118 fps"}, StatRow{"Sent", "117 fps  ·  2.00 Gbps"},
                            StatRow{"Shown on the display laptop", "117 fps"},
                            StatRow{"Drawn on the display laptop", "120 draws a second  ·  3.4 ms wait"},
                            StatRow{"Uneven frames", "3 of 118 a second  ·  Smooth Motion off"},
                            StatRow{"Changed area", "1.2% mean  ·  50.0% max"},
                            StatRow{"Superseded", "1 frames"}));
}

TEST(ValueFormatTest, TheDisplayMachinesOwnRows) {
    measurement::ReceiverSnapshot r;
    EXPECT_THAT(ValueFormat::receiverRows(r), ElementsAre(StatRow{"Received", "0 fps  ·  0.00 Gbps"},
                                                          StatRow{"Presented", "0 fps  ·  0 draws a second"},
                                                          StatRow{"Display delay", "—"}));
    // Counts are divided by the interval: 59 frames in half a second are 118 fps, and 125,000,000
    // bytes are 2.00 Gbps. The delays are times, not counts, and stay as they are.
    r.interval = 0.5;
    r.receivedFrames = 59;
    r.bytes = 125'000'000;
    r.presentedFrames = 58;
    r.draws = 60;
    r.presentDelayP50 = 8.44;
    r.presentDelayP99 = 12.06;
    EXPECT_THAT(ValueFormat::receiverRows(r),
                ElementsAre(StatRow{"Received", "118 fps  ·  2.00 Gbps"},
                            StatRow{"Presented", "116 fps  ·  120 draws a second"},
                            StatRow{"Display delay", "8.4 ms  ·  p99 12.1 ms"}));
}

TEST(ValueFormatTest, RowValuesAtTheEdges) {
    // The row is the position in the list from senderRows(), so adding or moving a row there means
    // renumbering this table.
    struct Case {
        const char* what;
        SenderSnapshot stats;
        std::size_t row;
        std::string value;
    };
    SenderSnapshot noInterval = busy();
    // A zero interval must give rates of zero, not a division by zero.
    noInterval.interval = 0;
    SenderSnapshot halfSecond = busy();
    halfSecond.interval = 0.5;
    SenderSnapshot held = busy();
    held.displayPacing = 16.7;
    SenderSnapshot compressed = busy();
    // 1,300,000,000 picture bytes against 250,000,000 sent are 5.2 times smaller. The rate still
    // counts the bytes sent.
    compressed.pictureBytes = 1'300'000'000;
    SenderSnapshot raw = busy();
    // Equal sizes mean nothing was saved, so the third part of the text is left out.
    raw.pictureBytes = raw.bytes;
    // Only pacing is set: without compared frames the row leaves out "n of m" and shows Smooth
    // Motion alone.
    SenderSnapshot paced;
    paced.displayPacing = 16.7;
    SenderSnapshot nothing;
    const std::vector<Case> table{
        {"no interval: captured", noInterval, 0, "0 fps"},
        {"no interval: sent", noInterval, 1, "0 fps  ·  0.00 Gbps"},
        {"half a second doubles the rates", halfSecond, 0, "236 fps"},
        {"half a second: sent", halfSecond, 1, "234 fps  ·  4.00 Gbps"},
        {"compressed: the wire's rate and the saving", compressed, 1,
         "117 fps  ·  2.00 Gbps  ·  5.2× smaller"},
        {"raw rows: no saving shown", raw, 1, "117 fps  ·  2.00 Gbps"},
        {"nothing shown", nothing, 2, "—"},
        {"nothing drawn", nothing, 3, "—"},
        {"held with Smooth Motion", held, 3, "120 draws a second  ·  3.4 ms held"},
        {"compared with pacing", held, 4, "3 of 118 a second  ·  Smooth Motion +16.7 ms"},
        {"pacing without comparisons", paced, 4, "Smooth Motion +16.7 ms"},
        {"neither", nothing, 4, "—"},
        {"no change", nothing, 5, "0.0% mean  ·  0.0% max"},
        {"none superseded", nothing, 6, "0 frames"},
    };
    for (const auto& c : table) {
        // at() throws on a row that does not exist, so a list that became too short fails instead
        // of reading past its end.
        EXPECT_EQ(ValueFormat::senderRows(c.stats).at(c.row).value, c.value) << c.what;
    }
}

TEST(ValueFormatTest, PanelSettingsAndClockTexts) {
    // Zero and negative latencies both mean that there is no measurement.
    EXPECT_EQ(ValueFormat::latencyNumber(0), "—");
    EXPECT_EQ(ValueFormat::latencyNumber(-1), "—");
    EXPECT_EQ(ValueFormat::latencyNumber(12.345), "12.3");
    // 12.5 ms / 8.33 ms = 1.5 refreshes. The rate is passed as well because the text names it.
    EXPECT_EQ(ValueFormat::refreshes(12.5, 1000.0 / 120, 120), "1.50 refreshes at 120 Hz");
    EXPECT_EQ(ValueFormat::p99(21.06), "p99 21.1 ms");
    EXPECT_EQ(ValueFormat::milliseconds(18), "18.0 ms");
    EXPECT_EQ(ValueFormat::floorChoice(0), "Adaptive");
    EXPECT_EQ(ValueFormat::floorChoice(25), "25 ms");
    // Milliseconds in, seconds out, starting again at 100: 107,500 ms are 107.5 s and show as
    // 07.500. The leading zeros keep the width constant.
    EXPECT_EQ(ValueFormat::clock(107'500), "07.500");
    EXPECT_EQ(ValueFormat::clock(200'000), "00.000");
    EXPECT_EQ(ValueFormat::clock(99'999), "99.999");
    EXPECT_EQ(ValueFormat::clock(1'234'567), "34.567");
}

// The window's numbers read with "." under a decimal-comma locale, whatever the process's
// locale is: the same texts as under C.
TEST(ValueFormatTest, NumbersKeepFullStopsUnderADecimalCommaLocale) {
    const auto folder = fakes::freshFolder("orvane-comma-locale");
    const fakes::CommaLocale locale(folder);
    if (!locale.ready()) {
        // The skip leaves the test at once, so the folder has to be removed before it.
        std::filesystem::remove_all(folder);
        GTEST_SKIP()
            << "localedef or the de_DE locale sources are missing (scripts/install-deps installs them)";
    }
    SenderSnapshot held = busy();
    held.displayPacing = 16.7;
    // Run twice, once under the comma locale and once after it, so both lists come from the same
    // calls.
    const auto texts = [&] {
        std::vector<std::string> all;
        for (const auto& row : ValueFormat::senderRows(held)) {
            all.push_back(row.value);
        }
        all.push_back(ValueFormat::latencyNumber(12.345));
        all.push_back(ValueFormat::refreshes(12.5, 1000.0 / 120, 120));
        all.push_back(ValueFormat::p99(21.06));
        all.push_back(ValueFormat::milliseconds(18));
        all.push_back(ValueFormat::clock(107'500));
        return all;
    };
    std::vector<std::string> underComma;
    {
        // Lives only to the end of this block, so the second run of texts() happens without it.
        fakes::UnderCommaLocale comma(locale);
        ASSERT_TRUE(comma.active()) << "the locale must really write a decimal comma";
        underComma = texts();
    }
    std::filesystem::remove_all(folder);
    EXPECT_EQ(underComma, texts());
    // Comparing the two runs alone would also pass if both used commas, so two texts are checked
    // literally.
    EXPECT_THAT(underComma, ::testing::Contains("117 fps  ·  2.00 Gbps"));
    EXPECT_THAT(underComma, ::testing::Contains("3 of 118 a second  ·  Smooth Motion +16.7 ms"));
}

TEST(LatencyGeometryTest, FrameBudget) {
    EXPECT_DOUBLE_EQ(LatencyGeometry::frameBudget(120), 1000.0 / 120);
    EXPECT_DOUBLE_EQ(LatencyGeometry::frameBudget(60), 1000.0 / 60);
    EXPECT_DOUBLE_EQ(LatencyGeometry::frameBudget(2), 500);
    // Rates below 1 Hz count as 1 Hz, which caps the budget at 1000 ms and avoids dividing by
    // zero.
    EXPECT_DOUBLE_EQ(LatencyGeometry::frameBudget(1), 1000);
    EXPECT_DOUBLE_EQ(LatencyGeometry::frameBudget(0), 1000);
    EXPECT_DOUBLE_EQ(LatencyGeometry::frameBudget(-5), 1000);
}

// The arguments after the latency default to zero, which stands for no report from the display and
// no pacing.
SenderSnapshot latency(double l, double delay = 0, double wait = 0, double pacing = 0) {
    SenderSnapshot s;
    s.recentLatency = l;
    s.displayDelay = delay;
    s.displayWait = wait;
    s.displayPacing = pacing;
    return s;
}

TEST(LatencyGeometryTest, TripParts) {
    // TripParts lists capture and cable, display, Smooth Motion, and whether the display has
    // reported. The bar draws Smooth Motion before the display, so the two orders differ.
    struct Case {
        SenderSnapshot stats;
        TripParts parts;
    };
    // The parts always add up to the latency. For latency(10, 12, 15, 4) the display's share is
    // cut from 12 to 10, Smooth Motion's 15 is cut to that 10, and nothing is left for the other
    // two. Without pacing the wait stays inside the display part.
    const std::vector<Case> table{
        {latency(30, 12, 5, 4), {18, 7, 5, true}},  {latency(30, 12, 5, 0), {18, 12, 0, true}},
        {latency(10, 12, 5, 4), {0, 5, 5, true}},   // the display part cannot exceed the latency
        {latency(10, 12, 15, 4), {0, 0, 10, true}}, // nor Smooth Motion the display part
        {latency(9, 0, 0, 0), {9, 0, 0, false}},    // no report yet
        {latency(0, 12, 5, 4), {0, 0, 0, false}},   // no latency, no parts
    };
    for (const auto& c : table) {
        EXPECT_EQ(LatencyGeometry::tripParts(c.stats), c.parts) << c.stats.recentLatency;
    }
}

TEST(LatencyGeometryTest, LatencyTone) {
    using Tone = LatencyGeometry::Tone;
    const double budget120 = LatencyGeometry::frameBudget(120);
    struct Case {
        SenderSnapshot stats;
        double budget;
        Tone tone;
    };
    // At 120 Hz two refreshes are 16.67 ms and three are 25 ms: green up to the first, orange up
    // to the second, red above. Pacing raises both limits, so 26.7 ms with 10 ms of pacing is
    // orange and not red. In the last row a rate of 0 gives a budget of 1000 ms, so 1999 is still
    // below two refreshes.
    const std::vector<Case> table{
        {latency(0), budget120, Tone::secondary},
        {latency(16), budget120, Tone::green},
        {latency(16.66), budget120, Tone::green},
        {latency(20), budget120, Tone::orange},
        {latency(25), budget120, Tone::orange},
        {latency(26), budget120, Tone::red},
        {latency(26, 0, 0, 10), budget120, Tone::green}, // green up to 26.67 with 10 ms pacing
        {latency(26.7, 0, 0, 10), budget120, Tone::orange},
        {latency(26, 0, 0, -10), budget120, Tone::red}, // negative pacing counts as none
        {latency(1999, 0, 0, 0), LatencyGeometry::frameBudget(0), Tone::green},
    };
    for (const auto& c : table) {
        EXPECT_EQ(LatencyGeometry::latencyTone(c.stats, c.budget), c.tone) << c.stats.recentLatency;
    }
}

TEST(LatencyGeometryTest, SplitBarScaleSegmentsAndRefreshLines) {
    using Part = LatencyGeometry::Part;
    using Segment = LatencyGeometry::Segment;
    const double budget = LatencyGeometry::frameBudget(120);
    const double width = 500;

    // A short latency: the scale is two refreshes, marked in the middle and at the right end.
    auto shortTrip = LatencyGeometry::bar(TripParts{5, 0, 0, false}, budget, width);
    EXPECT_DOUBLE_EQ(shortTrip.scale, 2 * budget);
    EXPECT_THAT(shortTrip.segments, ElementsAre(Segment{Part::captureAndCable, 0, width * 5 / (2 * budget)}));
    EXPECT_THAT(shortTrip.refreshLines, Pointwise(::testing::DoubleEq(), {250.0, 500.0}));

    // All three parts, 2-point gaps between them, each later segment 2 points narrower.
    auto full = LatencyGeometry::bar(TripParts{18, 7, 5, true}, budget, 300);
    EXPECT_DOUBLE_EQ(full.scale, 30);
    ASSERT_EQ(full.segments.size(), 3u);
    EXPECT_EQ(full.segments[0], (Segment{Part::captureAndCable, 0, 180}));
    EXPECT_EQ(full.segments[1], (Segment{Part::smoothMotion, 182, 48}));
    EXPECT_EQ(full.segments[2], (Segment{Part::display, 232, 68}));
    // Lines at 83.3, 166.7 and 250 points; a fourth would lie beyond the bar. The tolerance allows
    // for a different order of multiplying and dividing.
    EXPECT_THAT(full.refreshLines, Pointwise(::testing::DoubleNear(1e-9),
                                             {300 * budget / 30, 600 * budget / 30, 900 * budget / 30}));

    // Without Smooth Motion its segment is left out; without a report only capture and cable show
    // and the parts on the display machine do not count toward the scale.
    auto noPacing = LatencyGeometry::bar(TripParts{18, 12, 0, true}, budget, 300);
    ASSERT_EQ(noPacing.segments.size(), 2u);
    EXPECT_EQ(noPacing.segments[1].part, Part::display);
    auto noReport = LatencyGeometry::bar(TripParts{20, 12, 3, false}, budget, 300);
    // 20 ms is above the minimum of 16.67, so the scale is the capture and cable part alone and
    // not 35.
    EXPECT_DOUBLE_EQ(noReport.scale, 20);
    EXPECT_EQ(noReport.segments.size(), 1u);

    // A part too small for its gap is drawn zero wide, never negative.
    auto tiny = LatencyGeometry::bar(TripParts{10, 0.01, 0.01, true}, budget, 300);
    EXPECT_DOUBLE_EQ(tiny.segments[1].width, 0);
    EXPECT_DOUBLE_EQ(tiny.segments[2].width, 0);
}

TEST(LatencyGeometryTest, ChartScaleAndPlacement) {
    const double budget = LatencyGeometry::frameBudget(120);
    auto empty = LatencyGeometry::chartScale({}, budget);
    EXPECT_EQ(empty.refreshes, 2);
    EXPECT_DOUBLE_EQ(empty.top, 2 * budget);
    // Lines mark only the refreshes below the top edge, so a scale of n refreshes has n - 1 lines.
    EXPECT_THAT(empty.lines, Pointwise(::testing::DoubleEq(), {budget}));

    auto tall = LatencyGeometry::chartScale({latency(12), latency(30), latency(0)}, budget);
    EXPECT_EQ(tall.refreshes, 4); // ⌈30 / 8.33⌉
    EXPECT_DOUBLE_EQ(tall.top, 4 * budget);
    EXPECT_THAT(tall.lines, Pointwise(::testing::DoubleEq(), {budget, 2 * budget, 3 * budget}));

    // A latency of exactly three refreshes must not round up to four. 50 is used because 150 / 50
    // has no rounding error.
    auto exact = LatencyGeometry::chartScale({latency(3 * 50.0)}, 50.0);
    EXPECT_EQ(exact.refreshes, 3);

    // A history shorter than a minute is aligned to the right end of the chart: the first of 10
    // seconds lands at 60 - 10 + 0 = 50 and the newest always at 59.
    EXPECT_EQ(LatencyGeometry::chartSecond(0, 10), 50);
    EXPECT_EQ(LatencyGeometry::chartSecond(9, 10), 59);
    EXPECT_EQ(LatencyGeometry::chartSecond(0, 60), 0);
    EXPECT_EQ(LatencyGeometry::chartSecond(59, 60), 59);
}

TEST(LatencyGeometryTest, WhatThePanelShows) {
    EXPECT_FALSE(LatencyGeometry::hasLatency({}, {}));
    // Zero and negative values in the history are gaps, so a history made up only of them counts
    // as having no latency.
    EXPECT_FALSE(LatencyGeometry::hasLatency({}, {latency(0), latency(-1)}));
    EXPECT_TRUE(LatencyGeometry::hasLatency(latency(3), {}));
    EXPECT_TRUE(LatencyGeometry::hasLatency({}, {latency(0), latency(9)}));
    EXPECT_FALSE(LatencyGeometry::showsSmoothMotion(latency(9), {latency(9)}));
    EXPECT_TRUE(LatencyGeometry::showsSmoothMotion(latency(9, 1, 1, 4), {}));
    // One paced second in the history is enough, even when the current snapshot is empty, because
    // the chart still draws that second.
    EXPECT_TRUE(LatencyGeometry::showsSmoothMotion({}, {latency(0), latency(9, 1, 1, 4)}));
}

} // namespace
} // namespace orvane::ui
