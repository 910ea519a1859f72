/*
 * Drives the main window's content through a scripted model and checks which screen it puts up and
 * how tall the window becomes. A ModelWorld holds the stored defaults and makes the model, and a
 * ContentView is built over both; events are then fed in through the world, the model or a clicked
 * widget. The screen is checked by the value the view reports and by the class of the widget it
 * holds, so the two cannot drift apart. Sizes and session statuses that settle on the event loop
 * are awaited with runUntil.
 */
#include "ui/ContentView.h"

#include "app/Role.h"
#include "platform/qt/QtTestSupport.h"
#include "ui/LoopbackView.h"
#include "ui/ModelWorld.h"
#include "ui/PermissionCallout.h"
#include "ui/ReceiverView.h"
#include "ui/RoleButton.h"
#include "ui/RoleChooser.h"
#include "ui/SenderView.h"
#include "ui/UiTestSupport.h"

#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using orvane::testing::runUntil;
using Screen = ContentView::Screen;
using testing::ModelWorld;

const char* nameOf(Screen screen) {
    switch (screen) {
    case Screen::roleChooser:
        return "role chooser";
    case Screen::sender:
        return "sender";
    case Screen::receiver:
        return "receiver";
    case Screen::loopback:
        return "loopback";
    }
    // Reached only by a value that no case names. Without a default label, a compiler that checks
    // enum switches can point at a new Screen missing here.
    return "?";
}

// Whether the widget shown is the one of the screen named.
bool shows(const ContentView& view, Screen screen) {
    // A null widget counts as not showing the screen, since qobject_cast gives null for null.
    QWidget* current = view.current();
    switch (screen) {
    case Screen::roleChooser:
        return qobject_cast<RoleChooser*>(current) != nullptr;
    case Screen::sender:
        return qobject_cast<SenderView*>(current) != nullptr;
    case Screen::receiver:
        return qobject_cast<ReceiverView*>(current) != nullptr;
    case Screen::loopback:
        return qobject_cast<LoopbackView*>(current) != nullptr;
    }
    return false;
}

TEST(ContentViewTest, TheStoredRoleChoosesTheFirstScreen) {
    struct Case {
        std::optional<std::string> stored;
        Screen screen;
    };
    // The match is case-sensitive: "Sender" is no known role, so it leads to the chooser just as
    // an absent value does.
    const std::vector<Case> table{
        {std::nullopt, Screen::roleChooser},
        {"sender", Screen::sender},
        {"receiver", Screen::receiver},
        {"Sender", Screen::roleChooser},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.stored.value_or("none"));
        ModelWorld w;
        // With nullopt the key stays absent. The role is stored before the model and the view are
        // made, so the screen checked is the first one.
        if (c.stored) {
            w.defaults.preset(app::RoleStore::key, *c.stored);
        }
        ContentView view(w.make(), w.defaults, {});
        EXPECT_EQ(view.screen(), c.screen) << nameOf(view.screen());
        EXPECT_TRUE(shows(view, c.screen));
    }
}

TEST(ContentViewTest, FollowsTheRoleAndTheLoopbackTestInThatOrder) {
    ModelWorld w;
    w.loopToReceiver = true;
    auto& model = w.make();
    // Counts calls of the view's third argument; no step below may cause one.
    int reopened = 0;
    ContentView view(model, w.defaults, [&] { ++reopened; });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(shows(view, Screen::roleChooser));
    testing::shownScreenshot(view, "content-role-chooser");

    // The tiles choose the role.
    auto* chooser = qobject_cast<RoleChooser*>(view.current());
    // The click acts before it returns, so the role can be checked without running the event loop.
    chooser->senderTile()->click();
    EXPECT_EQ(model.role(), app::Role::sender);

    struct Step {
        const char* what;
        std::function<void()> act;
        Screen screen;
    };
    // The steps build on one another and cannot be reordered. The first does nothing because the
    // tile click above already chose the sender; the last returns to the chooser because the step
    // before it dropped the role before starting the loopback.
    const std::vector<Step> steps{
        {"sender chosen by its tile", [] {}, Screen::sender},
        {"loopback over the sender's screen", [&] { model.startLoopback(); }, Screen::loopback},
        {"loopback stopped: the role's screen again", [&] { model.stopLoopback(); }, Screen::sender},
        {"role changed", [&] { model.changeRole(); }, Screen::roleChooser},
        {"receiver chosen", [&] { model.chooseRole(app::Role::receiver); }, Screen::receiver},
        {"loopback over the receiver's screen", [&] { model.startLoopback(); }, Screen::loopback},
        {"loopback stopped", [&] { model.stopLoopback(); }, Screen::receiver},
        {"loopback with no role",
         [&] {
             model.changeRole();
             model.startLoopback();
         },
         Screen::loopback},
        {"and stopped", [&] { model.stopLoopback(); }, Screen::roleChooser},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(view.screen(), step.screen) << nameOf(view.screen());
        EXPECT_TRUE(shows(view, step.screen));
        // The window takes the height of what it shows, up to what the screen has room for, and
        // is 560 wide (on a display server the new size arrives a little later).
        QWidget* current = view.current();
        // A screen whose height depends on its width, as wrapped text makes it, is measured at its
        // real width; the others by their size hint. Taking the smaller of natural height and
        // limit covers both a short screen and one that has to scroll.
        const auto fits = [&] {
            return current->geometry().topLeft() == QPoint(ContentView::margin, ContentView::margin) &&
                   current->width() == ContentView::contentWidth - 2 * ContentView::margin &&
                   view.height() == std::min(view.naturalHeight(), view.heightLimit()) &&
                   current->height() >= (current->hasHeightForWidth()
                                             ? current->heightForWidth(current->width())
                                             : current->sizeHint().height());
        };
        EXPECT_TRUE(runUntil(fits)) << current->geometry().height() << " in " << view.height();
        EXPECT_EQ(view.width(), ContentView::contentWidth);
        // Equal limits mean the height is fixed: the view sets it and the user cannot drag it.
        EXPECT_EQ(view.minimumHeight(), view.maximumHeight());
        // The index is the distance from the vector's first element, so the loop must take steps
        // by reference. Step 3 gives "content-3-role chooser", and the replacement turns the space
        // into a hyphen.
        std::string file = "content-" + std::to_string(&step - steps.data()) + "-" + nameOf(step.screen);
        std::replace(file.begin(), file.end(), ' ', '-');
        testing::shownScreenshot(view, file);
    }
    EXPECT_EQ(reopened, 0);
}

TEST(ContentViewTest, TheScreenCastNoticeRunsTheSenderAgain) {
    ModelWorld w;
    w.captures->allowed = false;
    auto& model = w.make();
    int reopened = 0;
    ContentView view(model, w.defaults, [&] { ++reopened; });
    model.chooseRole(app::Role::sender);
    w.reportBridge(ModelWorld::bridgeUp());
    ASSERT_TRUE(
        runUntil([&] { return model.sender().status() == session::SenderSession::Status::searching(); }));
    w.browsed({"Desk"}); // the display is made for a receiver: the refusal comes then
    ASSERT_TRUE(runUntil(
        [&] { return model.sender().status() == session::SenderSession::Status::needsPermission(); }));
    auto* sender = qobject_cast<SenderView*>(view.current());
    ASSERT_NE(sender, nullptr);
    ASSERT_FALSE(sender->permissionCallout()->isHidden());
    sender->permissionCallout()->tryAgainButton()->click(); // runs the sender again, no relaunch
    EXPECT_EQ(reopened, 0);
    // Capture is still refused here, so this proves that the search starts again, not that it gets
    // any further.
    EXPECT_TRUE(
        runUntil([&] { return model.sender().status() == session::SenderSession::Status::searching(); }));
}

TEST(ContentViewTest, TheHeightFollowsRowsThatComeAndGo) {
    ModelWorld w;
    w.defaults.preset(app::RoleStore::key, std::string("sender"));
    auto& model = w.make();
    ContentView view(model, w.defaults, {});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Lets a late resize settle; a height read too early would be a wrong baseline for both
    // comparisons below.
    orvane::testing::runFor(std::chrono::milliseconds(20));
    const int without = view.height();
    // Only the stored setting changes. Nothing calls the view, so it has to notice the change by
    // itself.
    w.defaults.setBoolean("showsStatistics", true);
    ASSERT_TRUE(runUntil([&] { return view.height() > without; })) << view.height();
    testing::shownScreenshot(view, "content-sender-statistics-stopped");
    w.defaults.setBoolean("showsStatistics", false);
    ASSERT_TRUE(runUntil([&] { return view.height() == without; })) << view.height();
}

} // namespace
} // namespace orvane::ui
