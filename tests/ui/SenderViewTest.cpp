#include "ui/SenderView.h"

#include "fakes/TestFiles.h"
#include "platform/qt/QtTestSupport.h"
#include "settings/SharedSettingsStore.h"
#include "ui/BridgeDetailRows.h"
#include "ui/LatencyBreakdown.h"
#include "ui/ModelWorld.h"
#include "ui/PermissionCallout.h"
#include "ui/RoleHeader.h"
#include "ui/ScreenReading.h"
#include "ui/SenderStatsView.h"
#include "ui/Style.h"
#include "ui/Switch.h"
#include "ui/UiTestSupport.h"

#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using namespace std::chrono_literals;
using orvane::testing::runUntil;
using session::SenderSession;
using testing::ModelWorld;
using testing::shownButtons;
using testing::shownLabels;
using testing::shownValue;
using Status = SenderSession::Status;
using settings::SharedSettingsStore;

// Brings the sender session into a state through its fakes.
using Arrange = std::function<void(ModelWorld&, SenderSession&)>;

void waitFor(SenderSession& s, const std::function<bool(const Status&)>& reached) {
    ASSERT_TRUE(runUntil([&] { return reached(s.status()); })) << s.status().name();
}

void started(ModelWorld&, SenderSession& s) {
    s.start();
    waitFor(s, [](const Status& st) { return st == Status::waitingForCable(); });
}

void searching(ModelWorld& w, SenderSession& s) {
    started(w, s);
    w.reportBridge(ModelWorld::bridgeUp());
    waitFor(s, [](const Status& st) { return st == Status::searching(); });
}

void browsedDesk(ModelWorld& w, SenderSession& s) {
    searching(w, s);
    w.browsed({"Desk"});
}

struct Screen {
    ModelWorld world;
    std::unique_ptr<SenderView> view;
    int arranged = 0;
    int reopened = 0;

    explicit Screen(bool showsStatistics = false, const std::function<void(ModelWorld&)>& before = {}) {
        world.defaults.preset(SharedSettingsStore::showsStatisticsKey, showsStatistics);
        if (before) {
            before(world);
        }
        auto& model = world.make();
        view =
            std::make_unique<SenderView>(model, model.sender(), world.defaults,
                                         SenderView::Actions{[this] { ++reopened; }, [this] { ++arranged; }});
        view->setFixedWidth(512);
    }
    SenderSession& session() { return world.model().sender(); }
};

TEST(SenderViewTest, EachStatusShowsItsTextRowsAndButtons) {
    struct Case {
        const char* name;
        std::function<void(ModelWorld&)> before;
        Arrange arrange;
        QString status;
        bool active;
        bool callout;
        QStringList rows; // with statistics off
        QString display;
        QString thunderbolt;
        bool running;
        QString lastError; // empty: none shown
    };
    const QString made = "1728 × 1117 HiDPI · 120 Hz";
    const std::vector<Case> table{
        {"stopped",
         {},
         [](ModelWorld&, SenderSession&) {},
         "Stopped",
         false,
         false,
         {"Extended display", "Shape", "Thunderbolt"},
         "Off",
         "Not set up",
         false,
         ""},
        {"starting",
         {},
         [](ModelWorld&, SenderSession& s) { s.start(); },
         "Creating the display…",
         false,
         false,
         {"Extended display", "Shape", "Thunderbolt"},
         "Off",
         "Not set up",
         true,
         ""},
        {"waiting for the cable",
         {},
         started,
         "Waiting for a Thunderbolt connection",
         false,
         false,
         {"Extended display", "Shape", "Thunderbolt"},
         "Off", // no monitor before a receiver is known
         "Not set up",
         true,
         ""},
        {"searching",
         {},
         searching,
         "Looking for the other Mac…",
         false,
         false,
         {"Extended display", "Shape", "Thunderbolt"},
         "Off",
         "Connected",
         true,
         ""},
        {"connecting",
         [](ModelWorld& w) { w.resolveHangs = true; },
         [](ModelWorld& w, SenderSession& s) {
             browsedDesk(w, s);
             waitFor(s, [](const Status& st) { return st == Status::connecting("Desk"); });
         },
         "Connecting to Desk…",
         false,
         false,
         {"Extended display", "Shape", "Thunderbolt"},
         "Off", // made once the receiver is resolved
         "Connected",
         true,
         ""},
        {"connected",
         {},
         [](ModelWorld& w, SenderSession& s) {
             browsedDesk(w, s);
             waitFor(s, [](const Status& st) { return st == Status::connected("Desk"); });
         },
         "Extending to Desk",
         true,
         false,
         {"Performance", "Extended display", "Shape", "Thunderbolt"},
         made,
         "Connected",
         true,
         ""},
        {"connection refused",
         [](ModelWorld& w) { w.refuseConnections = true; },
         [](ModelWorld& w, SenderSession& s) {
             browsedDesk(w, s);
             ASSERT_TRUE(runUntil([&] { return s.lastError().has_value(); }));
         },
         "Connecting to Desk…",
         false,
         false,
         {"Extended display", "Shape", "Thunderbolt"},
         made,
         "Connected",
         true,
         "Cannot resolve receiver"},
        {"needs permission",
         [](ModelWorld& w) { w.captures->allowed = false; },
         [](ModelWorld& w, SenderSession& s) {
             browsedDesk(w, s);
             waitFor(s, [](const Status& st) { return st == Status::needsPermission(); });
         },
         "Needs Screen Recording permission",
         false,
         true,
         {"Extended display", "Shape", "Thunderbolt"},
         "Off",
         "Connected",
         true,
         ""},
        {"display refused",
         [](ModelWorld& w) { w.displays->refuseCreation = true; },
         [](ModelWorld& w, SenderSession& s) {
             browsedDesk(w, s);
             ASSERT_TRUE(runUntil([&] { return s.lastError().has_value(); }));
         },
         "Connecting to Desk…",
         false,
         false,
         {"Extended display", "Shape", "Thunderbolt"},
         "Off",
         "Connected",
         true,
         "The desktop refused to create the virtual display"},
    };
    for (const bool statistics : {false, true}) {
        for (const auto& c : table) {
            SCOPED_TRACE(std::string(c.name) + (statistics ? " with statistics" : ""));
            Screen screen(statistics, c.before);
            c.arrange(screen.world, screen.session());
            auto& v = *screen.view;
            EXPECT_EQ(v.header()->title(), "Extending this Mac");
            EXPECT_EQ(v.header()->status(), c.status);
            EXPECT_EQ(v.header()->isActive(), c.active);
            EXPECT_EQ(v.header()->dotColor() == Style::green(), c.active);
            EXPECT_EQ(!v.permissionCallout()->isHidden(), c.callout);
            QStringList rows = c.rows;
            if (statistics && c.thunderbolt != "Not set up") {
                rows << "Addresses";
            }
            EXPECT_EQ(shownLabels(*v.section()), rows);
            EXPECT_EQ(shownValue(*v.section(), "Extended display"), c.display);
            EXPECT_EQ(shownValue(*v.section(), "Thunderbolt"), c.thunderbolt);
            EXPECT_EQ(v.shapePicker()->isEnabled(), !c.running);
            EXPECT_EQ(!v.statistics()->isHidden(), statistics && !c.callout);
            EXPECT_EQ(!v.lastError()->isHidden(), !c.lastError.isEmpty());
            EXPECT_EQ(v.lastError()->text(), c.lastError);
            EXPECT_EQ(
                shownButtons({v.changeRoleButton(), v.arrangeButton(), v.stopButton(), v.startButton()}),
                (QStringList{"Change Role", "Arrange Displays…", c.running ? "Stop" : "Start"}));
            if (statistics) {
                std::string file = std::string("sender-") + c.name;
                std::replace(file.begin(), file.end(), ' ', '-');
                testing::shownScreenshot(v, file);
            }
        }
    }
}

TEST(SenderViewTest, TheConnectedScreenShowsTheRateAndTheAddresses) {
    Screen screen(true);
    browsedDesk(screen.world, screen.session());
    waitFor(screen.session(), [](const Status& st) { return st.kind() == Status::Case::connected; });
    EXPECT_EQ(shownValue(*screen.view->section(), "Performance"), "120 Hz");
    EXPECT_EQ(shownValue(*screen.view->section(), "Addresses"), "169.254.10.2");
    // A bridge without addresses: no row; no bridge: "Not set up".
    screen.world.reportBridge(ModelWorld::bridgeUp({}));
    EXPECT_EQ(shownValue(*screen.view->section(), "Addresses"), "(absent)");
    screen.world.reportBridge(std::nullopt);
    EXPECT_EQ(shownValue(*screen.view->section(), "Thunderbolt"), "Not set up");
}

TEST(SenderViewTest, ShowsStatisticsFollowsEveryChangeOfTheDefault) {
    Screen screen(false);
    searching(screen.world, screen.session());
    auto& v = *screen.view;
    EXPECT_FALSE(v.showsStatistics());
    EXPECT_TRUE(v.statistics()->isHidden());
    // As written by the settings sync when the other machine changes it.
    screen.world.defaults.changeExternally(SharedSettingsStore::showsStatisticsKey, true);
    EXPECT_TRUE(v.showsStatistics());
    EXPECT_FALSE(v.statistics()->isHidden());
    EXPECT_EQ(shownValue(*v.section(), "Addresses"), "169.254.10.2");
    // Not a boolean: read as off.
    screen.world.defaults.changeExternally(SharedSettingsStore::showsStatisticsKey, std::string("yes"));
    EXPECT_TRUE(v.statistics()->isHidden());
    EXPECT_EQ(shownValue(*v.section(), "Addresses"), "(absent)");
}

TEST(SenderViewTest, TheShapePickerOffersWhatThePanelAllowsAndOnlyWhileStopped) {
    link::PanelGeometry flat = link::defaultReceiverPanel;
    flat.notchHeight = 0;
    const auto json = flat.toJSON();
    struct Case {
        const char* name;
        std::function<void(ModelWorld&)> before;
        QStringList items;
    };
    const std::vector<Case> table{
        {"notched panel", {}, {"Full screen (3456 × 2234)", "Below the notch (3456 × 2160)"}},
        {"panel without a notch",
         [&](ModelWorld& w) {
             w.defaults.preset(SenderSession::receiverPanelKey,
                               std::vector<std::uint8_t>(json.begin(), json.end()));
         },
         {"Full screen (3456 × 2234)"}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        Screen screen(false, c.before);
        auto* picker = screen.view->shapePicker();
        EXPECT_EQ(testing::itemsOf(*picker), c.items);
        EXPECT_EQ(picker->currentText(), "Full screen (3456 × 2234)");
        EXPECT_TRUE(picker->isEnabled());
        EXPECT_TRUE(screen.view->shapeRow()->labelWidget()->isVisibleTo(screen.view.get()));
    }

    Screen screen;
    auto* picker = screen.view->shapePicker();
    picker->setCurrentIndex(1);
    emit picker->activated(1);
    EXPECT_EQ(screen.session().shape(), sender::DisplayShape::belowNotch);
    EXPECT_EQ(screen.world.defaults.text(SenderSession::displayShapeKey), "belowNotch");
    screen.session().setShape(sender::DisplayShape::fullPanel); // from elsewhere: the picker follows
    EXPECT_EQ(picker->currentIndex(), 0);
    screen.session().start();
    EXPECT_FALSE(picker->isEnabled());
}

TEST(SenderViewTest, TheDisplayMacPickerAppearsWithTwoReceiversInTheirOrder) {
    Screen screen;
    searching(screen.world, screen.session());
    auto& v = *screen.view;
    screen.world.browsed({"Studio"});
    EXPECT_TRUE(v.receiverRow()->isHidden());
    screen.world.browsed({"Studio", "Desk"});
    EXPECT_FALSE(v.receiverRow()->isHidden());
    EXPECT_EQ(shownLabels(*v.section()),
              (QStringList{"Extended display", "Shape", "Thunderbolt", "Display Mac"}));
    EXPECT_EQ(testing::itemsOf(*v.receiverPicker()), (QStringList{"Studio", "Desk"}));
    EXPECT_EQ(v.receiverPicker()->currentIndex(), -1); // none preferred yet
    v.receiverPicker()->setCurrentIndex(1);
    emit v.receiverPicker()->activated(1);
    EXPECT_EQ(screen.session().preferredReceiver(), "Desk");
    EXPECT_EQ(v.receiverPicker()->currentText(), "Desk");
}

TEST(SenderViewTest, TheButtonsReachTheSessionTheModelAndTheDesktop) {
    Screen screen;
    auto& model = screen.world.model();
    model.chooseRole(app::Role::sender);
    auto& v = *screen.view;
    ASSERT_TRUE(runUntil([&] { return screen.session().status() == Status::waitingForCable(); }));

    v.stopButton()->click();
    EXPECT_EQ(screen.session().status(), Status::stopped());
    EXPECT_FALSE(v.startButton()->isHidden());
    EXPECT_TRUE(v.startButton()->isDefault());
    v.startButton()->click();
    EXPECT_EQ(screen.session().status(), Status::starting());
    ASSERT_TRUE(runUntil([&] { return screen.session().status() == Status::waitingForCable(); }));

    v.arrangeButton()->click();
    EXPECT_EQ(screen.arranged, 1);
    v.changeRoleButton()->click();
    EXPECT_EQ(model.role(), std::nullopt);
    EXPECT_EQ(screen.session().status(), Status::stopped());
}

TEST(SenderViewTest, ReturnPressesStartWhileItIsShown) {
    Screen screen;
    auto& v = *screen.view;
    v.show();
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    QTest::keyClick(&v, Qt::Key_Return);
    EXPECT_EQ(screen.session().status(), Status::starting());
    ASSERT_TRUE(runUntil([&] { return screen.session().status() == Status::waitingForCable(); }));
    QTest::keyClick(&v, Qt::Key_Return); // Start is hidden now: nothing
    EXPECT_EQ(screen.session().status(), Status::waitingForCable());
}

TEST(SenderViewTest, ThePermissionNoticeTriesAgain) {
    Screen screen(true, [](ModelWorld& w) { w.captures->allowed = false; });
    browsedDesk(screen.world, screen.session());
    waitFor(screen.session(), [](const Status& st) { return st == Status::needsPermission(); });
    auto* callout = screen.view->permissionCallout();
    EXPECT_FALSE(callout->isHidden());
    EXPECT_TRUE(screen.view->statistics()->isHidden());
    // Try Again runs the sender again, which asks GNOME again: still refused here, then granted.
    callout->tryAgainButton()->click();
    EXPECT_EQ(screen.session().status(), Status::starting());
    waitFor(screen.session(), [](const Status& st) { return st == Status::searching(); });
    screen.world.browsed({"Desk"});
    waitFor(screen.session(), [](const Status& st) { return st == Status::needsPermission(); });
    screen.world.captures->allowed = true;
    callout->tryAgainButton()->click();
    waitFor(screen.session(), [](const Status& st) { return st == Status::searching(); });
    screen.world.browsed({"Desk"});
    waitFor(screen.session(), [](const Status& st) { return st.kind() == Status::Case::connected; });
    EXPECT_TRUE(callout->isHidden());
    EXPECT_EQ(screen.reopened, 0);
}

TEST(SenderViewTest, RecordingFollowsTheSwitchAndShowsItsFile) {
    const auto folder = fakes::freshFolder("orvane-sender-view");
    Screen screen(true, [&](ModelWorld& w) { w.recordingFolder = folder; });
    auto& v = *screen.view;
    EXPECT_EQ(shownLabels(*v.statisticsSection()),
              (QStringList{"Captured", "Sent", "Shown on the display Mac", "Drawn on the display Mac",
                           "Uneven frames", "Changed area", "Superseded", "Record to a CSV file"}));
    EXPECT_FALSE(v.recordSwitch()->isChecked());
    v.recordSwitch()->click();
    EXPECT_TRUE(screen.session().recordsStats());
    ASSERT_TRUE(screen.session().recordingURL().has_value());
    EXPECT_EQ(v.recordingPath()->text(), QString::fromStdString(screen.session().recordingURL()->string()));
    EXPECT_TRUE(v.recordingPath()->text().startsWith(QString::fromStdString(folder.string())));
    EXPECT_EQ(shownLabels(*v.statisticsSection()).last(), "(row)");
    v.recordSwitch()->click(); // off: the file stays the session's, its row goes
    EXPECT_FALSE(screen.session().recordsStats());
    EXPECT_EQ(shownLabels(*v.statisticsSection()).last(), "Record to a CSV file");
    screen.session().setRecordsStats(true); // from elsewhere: the switch follows
    EXPECT_TRUE(v.recordSwitch()->isChecked());
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace orvane::ui
