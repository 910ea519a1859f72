#include "ui/LoopbackView.h"

#include "platform/qt/QtTestSupport.h"
#include "settings/SharedSettingsStore.h"
#include "ui/InfoRow.h"
#include "ui/LatencyBreakdown.h"
#include "ui/ModelWorld.h"
#include "ui/ScreenReading.h"
#include "ui/SenderStatsView.h"
#include "ui/SenderView.h"
#include "ui/UiTestSupport.h"
#include "ui/ValueFormat.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using orvane::testing::runUntil;
using session::ReceiverSession;
using session::SenderSession;
using testing::ModelWorld;
using testing::shownLabels;
using testing::shownValue;

const QStringList statisticsLabels{"Captured",
                                   "Sent",
                                   "Shown on the display laptop",
                                   "Drawn on the display laptop",
                                   "Uneven frames",
                                   "Changed area",
                                   "Superseded"};

QStringList valuesOf(const SenderStatsView& rows) {
    QStringList values;
    for (const InfoRow* row : rows.rows()) {
        values << row->value();
    }
    return values;
}

QStringList expectedValues(const measurement::SenderSnapshot& stats) {
    QStringList values;
    for (const auto& row : ValueFormat::senderRows(stats)) {
        values << QString::fromStdString(row.value);
    }
    return values;
}

TEST(LoopbackViewTest, ShowsBothSessionsAndTheStatisticsWhateverTheSetting) {
    ModelWorld w;
    w.loopToReceiver = true;
    w.defaults.preset(settings::SharedSettingsStore::showsStatisticsKey, false);
    auto& model = w.make();
    LoopbackView view(model);
    view.setFixedWidth(512);
    EXPECT_EQ(shownLabels(*view.section()), (QStringList{"Sender", "Receiver"} + statisticsLabels));
    EXPECT_EQ(shownValue(*view.section(), "Sender"), "Stopped");
    EXPECT_EQ(shownValue(*view.section(), "Receiver"), "Stopped");
    EXPECT_EQ(valuesOf(view.statisticsRows()), (QStringList{"0 fps", "0 fps  ·  0.00 Gbps", "—", "—", "—",
                                                            "0.0% mean  ·  0.0% max", "0 frames"}));

    model.startLoopback();
    ASSERT_TRUE(runUntil([&] {
        return model.sender().status().kind() == SenderSession::Status::Case::connected;
    })) << model.sender().status().name();
    EXPECT_EQ(shownValue(*view.section(), "Sender"), "Extending to this computer");
    ASSERT_TRUE(
        runUntil([&] { return model.receiver().status().kind() == ReceiverSession::Status::Case::showing; }));
    EXPECT_TRUE(shownValue(*view.section(), "Receiver").startsWith("Showing 127.0.0.1"))
        << shownValue(*view.section(), "Receiver").toStdString();

    // Frames go round; once a second each side takes its statistics, the receiver reporting its
    // own to the sender.
    const auto& stats = model.sender().stats();
    const auto second = [&] {
        for (int frame = 0; frame < 5; ++frame) {
            w.deliverFrame();
        }
        orvane::testing::runFor(std::chrono::milliseconds(20));
        w.receiverTick();
        orvane::testing::runFor(std::chrono::milliseconds(20));
        w.secondPasses();
        return stats.recentLatency > 0 && stats.capturedFrames > 0 && stats.displayPresentedFPS > 0;
    };
    ASSERT_TRUE(runUntil(second)) << stats.capturedFrames << " captured, " << stats.sentFrames << " sent, "
                                  << stats.recentLatency << " ms, " << stats.displayPresentedFPS
                                  << " shown a second";
    for (int more = 0; more < 6; ++more) { // a few seconds for the chart
        second();
    }
    EXPECT_EQ(valuesOf(view.statisticsRows()), expectedValues(model.sender().stats()));
    EXPECT_NE(valuesOf(view.statisticsRows())[0], "0 fps");
    testing::shownScreenshot(view, "loopback-running");

    // The sending screen on the same session: the rate with the delay, the latency panel.
    w.defaults.setBoolean(settings::SharedSettingsStore::showsStatisticsKey, true);
    SenderView sender(model, model.sender(), w.defaults, {});
    sender.setFixedWidth(512);
    EXPECT_TRUE(QRegularExpression("^120 Hz  ·  \\d+(\\.\\d)? ms delay$")
                    .match(shownValue(*sender.section(), "Performance"))
                    .hasMatch())
        << shownValue(*sender.section(), "Performance").toStdString();
    EXPECT_FALSE(sender.latency()->isHidden());
    EXPECT_EQ(sender.latency()->number(),
              QString::fromStdString(ValueFormat::latencyNumber(model.sender().stats().recentLatency)));
    testing::shownScreenshot(sender, "sender-loopback-statistics");

    view.stopButton()->click();
    EXPECT_FALSE(model.isLoopback());
    EXPECT_EQ(shownValue(*view.section(), "Sender"), "Stopped");
    EXPECT_EQ(shownValue(*view.section(), "Receiver"), "Stopped");
}

} // namespace
} // namespace orvane::ui
