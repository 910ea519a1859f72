// The main window's content on a real X server of 1280 × 800 (UiTestMain): the tallest screen a
// user meets, the sending machine connected with its statistics and the latency panel, fits the
// screen, scrolls, and keeps its buttons in view.
#include "app/Role.h"
#include "platform/qt/QtTestSupport.h"
#include "settings/SharedSettingsStore.h"
#include "ui/ContentView.h"
#include "ui/LatencyBreakdown.h"
#include "ui/ModelWorld.h"
#include "ui/SenderView.h"
#include "ui/Switch.h"
#include "ui/UiTestSupport.h"

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using orvane::testing::runUntil;
using session::SenderSession;
using testing::ModelWorld;

// Whether `widget` lies wholly inside `within`'s visible area, on screen.
bool whollyVisible(QWidget& widget, QWidget& within) {
    const QRect area(within.mapToGlobal(QPoint(0, 0)), within.size());
    const QRect rect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    return widget.isVisible() && area.contains(rect);
}

TEST(ContentViewFitTest, TheSenderWithStatisticsFitsTheScreenAndKeepsItsButtonsInView) {
    ModelWorld w;
    w.loopToReceiver = true;
    w.defaults.preset(settings::SharedSettingsStore::showsStatisticsKey, true);
    w.defaults.preset(app::RoleStore::key, std::string("sender"));
    auto& model = w.make();
    ContentView view(model, w.defaults, {});
    model.resumeAtLaunch({});
    // This model's own receiver answers the sender's connection, so that frames are acknowledged.
    model.receiver().start();
    w.reportBridge(ModelWorld::bridgeUp({"169.254.10.2", "fe80::1c2b:3dff:fe4a:5b6c%thunderbolt0"}));
    ASSERT_TRUE(runUntil([&] { return model.sender().status() == SenderSession::Status::searching(); }))
        << model.sender().status().name();
    w.browsed({"Desk", "Studio"});
    ASSERT_TRUE(runUntil([&] {
        return model.sender().status().kind() == SenderSession::Status::Case::connected;
    })) << model.sender().status().name();
    const auto second = [&] {
        for (int frame = 0; frame < 5; ++frame) {
            w.deliverFrame();
        }
        orvane::testing::runFor(std::chrono::milliseconds(20));
        w.receiverTick();
        orvane::testing::runFor(std::chrono::milliseconds(20));
        w.secondPasses();
        return model.sender().stats().recentLatency > 0;
    };
    ASSERT_TRUE(runUntil(second));
    for (int more = 0; more < 4; ++more) {
        second();
    }

    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* sender = qobject_cast<SenderView*>(view.current());
    ASSERT_NE(sender, nullptr);
    ASSERT_TRUE(runUntil([&] { return !sender->latency()->isHidden(); }));
    orvane::testing::runFor(std::chrono::milliseconds(50));

    const QRect available = view.QWidget::screen()->availableGeometry();
    SCOPED_TRACE(std::to_string(available.width()) + "×" + std::to_string(available.height()));
    // Taller than the screen: the window takes what the screen has and the rest scrolls.
    EXPECT_GT(view.naturalHeight(), available.height());
    EXPECT_LE(view.height(), available.height());
    EXPECT_EQ(view.width(), ContentView::contentWidth);
    auto* scrollBar = view.scrollArea()->verticalScrollBar();
    ASSERT_TRUE(runUntil([&] { return scrollBar->maximum() > 0; })) << scrollBar->maximum();
    EXPECT_TRUE(scrollBar->isVisible());
    // The buttons stay at the foot, wherever the content is scrolled to.
    for (QPushButton* button : {sender->changeRoleButton(), sender->arrangeButton(), sender->stopButton()}) {
        // "Arrange Displays…" only where a display settings program is installed.
        if (button != sender->arrangeButton() || !button->isHidden()) {
            EXPECT_TRUE(whollyVisible(*button, view)) << button->text().toStdString();
        }
    }
    testing::screenshot(view, "main-sender-statistics-1280x800-top");
    scrollBar->setValue(scrollBar->maximum());
    orvane::testing::runFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(whollyVisible(*sender->recordSwitch(), *view.scrollArea()->viewport()));
    EXPECT_TRUE(whollyVisible(*sender->stopButton(), view));
    testing::screenshot(view, "main-sender-statistics-1280x800-scrolled");

    // Without the statistics the screen is short again and nothing scrolls.
    w.defaults.setBoolean(settings::SharedSettingsStore::showsStatisticsKey, false);
    ASSERT_TRUE(runUntil([&] { return view.height() == view.naturalHeight(); }))
        << view.height() << " of " << view.naturalHeight();
    EXPECT_LT(view.height(), available.height());
    EXPECT_EQ(scrollBar->maximum(), 0);
    testing::screenshot(view, "main-sender-1280x800");
}

} // namespace
} // namespace orvane::ui
