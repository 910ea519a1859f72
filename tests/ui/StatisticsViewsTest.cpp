/*
 * Drives the statistics widgets as real Qt objects and compares the text, colours and chart scale
 * they expose with values worked out by hand. The helpers second() and minute() make snapshots
 * from sines and remainders of the index, so a run gives the same numbers each time. A snapshot
 * goes in through setStats() or setData(), and the accessors are read back straight away. Tests
 * that animate or take a screenshot first show the widget and wait until its window is exposed.
 */
#include "platform/qt/QtTestSupport.h"
#include "ui/InfoRow.h"
#include "ui/InfoSection.h"
#include "ui/LatencyBreakdown.h"
#include "ui/MinuteChart.h"
#include "ui/RollingNumber.h"
#include "ui/SenderStatsView.h"
#include "ui/SplitBar.h"
#include "ui/Style.h"
#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using measurement::SenderSnapshot;
using ::testing::ElementsAre;

// One second of a connected session at 120 Hz, varying smoothly from second to second.
SenderSnapshot second(int i, bool paced) {
    // Each field depends on i alone. For i = 0 the latency is 16.5 + 0 + 4 = 20.5 ms, because
    // every eleventh second adds a 4 ms spike, and the wait is 3.1 + 0.8 = 3.9 ms.
    SenderSnapshot s;
    s.interval = 1.0 + 0.002 * std::sin(i);
    s.capturedFrames = 118 + (i % 3);
    s.sentFrames = 116 + (i % 3);
    s.supersededFrames = i % 4 == 0 ? 2 : 0;
    s.bytes = 180'000'000 + 9'000'000 * (i % 5);
    s.meanCoverage = 0.04 + 0.01 * std::sin(i / 4.0);
    s.maxCoverage = 0.31;
    s.recentLatency = 16.5 + 3.5 * std::sin(i / 6.0) + (i % 11 == 0 ? 4 : 0);
    s.recentLatencyP99 = s.recentLatency + 6.2;
    s.displayDelay = 8.5 + 1.5 * std::sin(i / 5.0);
    s.displayPresentedFPS = 117;
    s.displayDrawsPerSecond = 120;
    s.displayWait = 3.1 + 0.8 * std::cos(i / 7.0);
    s.displayUnevenPerSecond = i % 7 == 0 ? 2 : 0;
    s.displayComparedPerSecond = 116;
    // Zero stands for Smooth Motion being off, and the texts and the legend change with it.
    s.displayPacing = paced ? 4.2 : 0;
    return s;
}

// Oldest second first, so history.back() is the current one. With a count of 0 the result is empty
// and back() must not be called.
std::vector<SenderSnapshot> minute(std::size_t count, bool paced) {
    std::vector<SenderSnapshot> history;
    for (std::size_t i = 0; i < count; ++i) {
        history.push_back(second(static_cast<int>(i), paced));
    }
    return history;
}

std::vector<std::pair<std::string, std::string>> texts(const SenderStatsView& view) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const InfoRow* row : view.rows()) {
        rows.emplace_back(row->label().toStdString(), row->value().toStdString());
    }
    return rows;
}

TEST(SenderStatsViewTest, SevenRowsFollowTheSnapshot) {
    // The section is declared before the view that is built on it, so it is destroyed after the
    // view.
    InfoSection section;
    SenderStatsView view(section);
    using Row = std::pair<std::string, std::string>;
    // The rows exist before any snapshot arrives. Counted values start at zero, while those that
    // depend on the display laptop start as a dash.
    EXPECT_THAT(texts(view),
                ElementsAre(Row{"Captured", "0 fps"}, Row{"Sent", "0 fps  ·  0.00 Gbps"},
                            Row{"Shown on the display laptop", "—"}, Row{"Drawn on the display laptop", "—"},
                            Row{"Uneven frames", "—"}, Row{"Changed area", "0.0% mean  ·  0.0% max"},
                            Row{"Superseded", "0 frames"}));
    EXPECT_EQ(section.rows().size(), 7u);

    SenderSnapshot s = second(0, true);
    // Pinned so that the rates below equal the raw counts, whatever variation second() puts on the
    // interval.
    s.interval = 1.0;
    view.setStats(s);
    // 180,000,000 bytes in one second are 1.44 Gbps. The 3.9 ms reads as "held" because pacing is
    // on, and 0.31 becomes 31.0%.
    EXPECT_THAT(texts(view),
                ElementsAre(Row{"Captured", "118 fps"}, Row{"Sent", "116 fps  ·  1.44 Gbps"},
                            Row{"Shown on the display laptop", "117 fps"},
                            Row{"Drawn on the display laptop", "120 draws a second  ·  3.9 ms held"},
                            Row{"Uneven frames", "2 of 116 a second  ·  Smooth Motion +4.2 ms"},
                            Row{"Changed area", "4.0% mean  ·  31.0% max"}, Row{"Superseded", "2 frames"}));
}

TEST(SenderStatsViewTest, ValuesUseDigitsOfEqualWidth) {
    InfoSection section;
    SenderStatsView view(section);
    for (const InfoRow* row : view.rows()) {
        // Digits of equal width keep a value from shifting sideways when its number changes.
        EXPECT_TRUE(Style::hasEqualDigits(row->valueLabel()->font())) << row->label().toStdString();
    }
}

TEST(LatencyBreakdownTest, WithoutALatencyOnlyTheDashAndAnEmptyChart) {
    LatencyBreakdown panel;
    panel.setData({}, {}, 120);
    EXPECT_EQ(panel.number(), "—");
    EXPECT_EQ(panel.numberColor(), Style::secondaryText());
    EXPECT_TRUE(panel.refreshesText().isEmpty());
    EXPECT_TRUE(panel.p99Text().isEmpty());
    // The panel is never shown here, so isVisible() would be false in any case. isHidden() is true
    // only if the bar itself was hidden.
    EXPECT_TRUE(panel.splitBar()->isHidden());
    EXPECT_THAT(panel.legend(), ElementsAre("Capture + cable", "Display laptop", "Refreshes"));
    // An empty chart still spans two refreshes, and only the line between them is drawn.
    EXPECT_EQ(panel.chart()->scale().lines.size(), 1u);
}

TEST(LatencyBreakdownTest, NumberColourCaptionsAndLegendFollowTheSnapshot) {
    struct Case {
        const char* what;
        SenderSnapshot stats;
        int rate;
        QString number;
        QColor color;
        QString refreshes;
        QStringList captions;
        QStringList legend;
    };
    // Capture and cable get 30 - 12 = 18 ms. The display's 12 ms split into the 5 ms wait,
    // captioned Smooth Motion, and the remaining 7 ms. The pacing of 4 is not a caption: it turns
    // the split on and raises the colour limits.
    SenderSnapshot paced;
    paced.recentLatency = 30;
    paced.recentLatencyP99 = 41.26;
    paced.displayDelay = 12;
    paced.displayWait = 5;
    paced.displayPacing = 4;
    // The wait of 5 ms is kept on purpose: without pacing it must not get a part of its own, so
    // the display laptop shows the full 12 ms.
    SenderSnapshot unpaced = paced;
    unpaced.displayPacing = 0;
    unpaced.recentLatency = 16;
    // The display delay stays zero, which counts as no report, so the whole 20 ms goes to capture
    // and cable.
    SenderSnapshot waiting;
    waiting.recentLatency = 20;
    waiting.recentLatencyP99 = 22;
    const std::vector<Case> table{
        {"paced, red at 120 Hz",
         paced,
         120,
         "30.0",
         Style::red(),
         "3.60 refreshes at 120 Hz",
         {"Capture + cable 18.0 ms", "Smooth Motion 5.0 ms", "Display laptop 7.0 ms"},
         {"Capture + cable", "Smooth Motion", "Display laptop", "Refreshes"}},
        {"paced, green at 60 Hz",
         paced,
         60,
         "30.0",
         Style::green(),
         "1.80 refreshes at 60 Hz",
         {"Capture + cable 18.0 ms", "Smooth Motion 5.0 ms", "Display laptop 7.0 ms"},
         {"Capture + cable", "Smooth Motion", "Display laptop", "Refreshes"}},
        {"unpaced",
         unpaced,
         120,
         "16.0",
         Style::green(),
         "1.92 refreshes at 120 Hz",
         {"Capture + cable 4.0 ms", "Display laptop 12.0 ms"},
         {"Capture + cable", "Display laptop", "Refreshes"}},
        {"no report yet",
         waiting,
         120,
         "20.0",
         Style::orange(),
         "2.40 refreshes at 120 Hz",
         {"Capture + cable 20.0 ms", "Waiting for the display laptop…"},
         {"Capture + cable", "Display laptop", "Refreshes"}},
    };
    for (const auto& c : table) {
        // A new panel for each case, so that no text or colour can be left over from the one
        // before.
        LatencyBreakdown panel;
        panel.setData(c.stats, {}, c.rate);
        EXPECT_EQ(panel.number(), c.number) << c.what;
        EXPECT_EQ(panel.numberColor(), c.color) << c.what;
        EXPECT_EQ(panel.refreshesText(), c.refreshes) << c.what;
        EXPECT_EQ(panel.p99Text(), QString("p99 %1 ms").arg(c.stats.recentLatencyP99, 0, 'f', 1)) << c.what;
        EXPECT_FALSE(panel.splitBar()->isHidden()) << c.what;
        EXPECT_EQ(panel.splitBar()->captions(), c.captions) << c.what;
        EXPECT_EQ(panel.legend(), c.legend) << c.what;
    }
}

TEST(RollingNumberTest, ANewNumberIsTheTextAtOnceAndRollsIntoPlace) {
    RollingNumber number(Style::tabular(Style::title()));
    number.setText("16.4");
    EXPECT_FALSE(number.isRolling()) << "nothing rolls while hidden";
    number.show();
    // An assertion, since a number that is not on screen does not roll and the checks after it
    // would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&number));
    number.setText("17.9");
    // text() gives the new value while the old digits are still moving, so callers need not wait
    // for the animation.
    EXPECT_EQ(number.text(), "17.9");
    EXPECT_TRUE(number.isRolling());
    // The event loop has to run for the animation to advance, so the test waits here instead of
    // checking once.
    EXPECT_TRUE(orvane::testing::runUntil([&] { return !number.isRolling(); }));
    number.setText("17.9");
    EXPECT_FALSE(number.isRolling()) << "the same number does not roll";
}

TEST(LatencyBreakdownTest, PacingInTheHistoryAloneShowsItsLegend) {
    LatencyBreakdown panel;
    auto history = minute(10, false);
    // Only this past second has pacing, and the current snapshot has none, so the entry in the
    // legend can come only from the history.
    history[3].displayPacing = 2;
    panel.setData(second(10, false), history, 120);
    EXPECT_THAT(panel.legend(),
                ElementsAre("Capture + cable", "Smooth Motion", "Display laptop", "Refreshes"));
}

TEST(LatencyBreakdownTest, ScreenshotWithAMinuteOfHistory) {
    QWidget window;
    window.setFixedWidth(560);
    // Adding the panel and the section to this layout makes the window their parent, and it
    // deletes them when it goes out of scope.
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    auto* panel = new LatencyBreakdown;
    auto history = minute(60, true);
    // Two seconds without a latency (a reconnection) break the areas.
    history[20].recentLatency = 0;
    history[21].recentLatency = 0;
    panel->setData(history.back(), history, 120);
    layout->addWidget(panel);
    auto* section = new InfoSection;
    // Declared after the window, so it is destroyed before the window deletes the section it
    // fills.
    SenderStatsView stats(*section);
    // Compressed rows saved most of the picture's bytes: "Sent" shows the saving.
    SenderSnapshot shown = history.back();
    // Gives a saving of 5.2 times. Multiplying before dividing keeps the fraction in whole-number
    // arithmetic.
    shown.pictureBytes = shown.bytes * 52 / 10;
    stats.setStats(shown);
    layout->addWidget(section);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto path = testing::screenshot(window, "statistics");
    EXPECT_TRUE(std::filesystem::exists(path));
    // The highest latency is in second 11, about 23.9 ms, which is 2.9 refreshes of 8.33 ms and
    // rounds up to 3.
    EXPECT_EQ(panel->chart()->scale().refreshes, 3);
    // The bar spans the panel's content width and its segments fit inside it.
    const auto bar = panel->splitBar()->bar();
    // back() on an empty list is undefined, so the test has to stop here if there are no segments.
    ASSERT_FALSE(bar.segments.empty());
    EXPECT_LE(bar.segments.back().x + bar.segments.back().width, panel->splitBar()->width() + 0.5);

    LatencyBreakdown unpacedPanel;
    // The same width as the panel above: 560 less two margins of 24.
    unpacedPanel.setFixedWidth(512);
    auto recent = minute(10, false);
    unpacedPanel.setData(recent.back(), recent, 120);
    unpacedPanel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&unpacedPanel));
    testing::screenshot(unpacedPanel, "latency-breakdown-10s");
}

} // namespace
} // namespace orvane::ui
