/*
 * Tests the sender's screen by moving a session through its states with simulated surroundings and
 * reading the widgets back. The helpers build on one another: `started` reaches the wait for the
 * cable, `searching` reports a bridge, `browsedDesk` announces a receiver, and a test or table row
 * goes on from there. Many session steps finish on the event loop and are waited for, whereas the
 * view is expected to have followed by the time the state is reached. The last two tests build the
 * world by hand: one runs sender and receiver in a single model, the other swaps the X server
 * between connections.
 */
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
#include "ui/SeparateDisplayPanel.h"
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

// Runs the event loop until the status satisfies `reached`. A timeout fails with the status the
// session was stuck in, but the ASSERT returns from this function alone: the caller goes on, and
// its later checks may fail as a consequence.
void waitFor(SenderSession& s, const std::function<bool(const Status&)>& reached) {
    ASSERT_TRUE(runUntil([&] { return reached(s.status()); })) << s.status().name();
}

// start() puts the session into "starting"; the wait for the cable follows on a later turn of the
// event loop, so it is waited for.
void started(ModelWorld&, SenderSession& s) {
    s.start();
    waitFor(s, [](const Status& st) { return st == Status::waitingForCable(); });
}

void searching(ModelWorld& w, SenderSession& s) {
    started(w, s);
    w.reportBridge(ModelWorld::bridgeUp());
    waitFor(s, [](const Status& st) { return st == Status::searching(); });
}

// Announces the receiver and returns without waiting, since what follows depends on the case:
// connecting, connected, a missing permission or an error. The caller waits for the one it
// expects.
void browsedDesk(ModelWorld& w, SenderSession& s) {
    searching(w, s);
    w.browsed({"Desk"});
}

// A model and view for one case, with counters for two of the view's actions. Those lambdas
// capture `this`, so a Screen has to stay at the address where it was built. `view` comes after
// `world` and is destroyed before it, as it refers to the model and defaults from there.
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
        view = std::make_unique<SenderView>(
            model, model.sender(), world.defaults,
            SenderView::Actions{[this] { ++reopened; }, [this] { ++arranged; }, {}, {}});
        view->setFixedWidth(512);
    }
    SenderSession& session() { return world.model().sender(); }
};

// Runs the table of 9 cases with statistics off and then on, 18 fresh screens in all. Switching
// statistics on alters two expectations, the Addresses row and the statistics section, and adds a
// screenshot.
TEST(SenderViewTest, EachStatusShowsItsTextRowsAndButtons) {
    struct Case {
        const char* name;
        std::function<void(ModelWorld&)> before = {}; // empty: nothing to arrange before the model
        Arrange arrange;
        QString status;
        bool active = false;
        bool callout = false;
        QStringList rows; // with statistics off
        QString display;
        QString thunderbolt;
        bool running = false;
        QString lastError = {}; // empty: none shown
    };
    const QString made = "1728 × 1117 HiDPI · 120 Hz";
    const QStringList idleRows = {"Extended display", "Shape", "Thunderbolt"}; // not connected
    const std::vector<Case> table{
        {.name = "stopped",
         .arrange = [](ModelWorld&, SenderSession&) {},
         .status = "Stopped",
         .rows = idleRows,
         .display = "Off",
         .thunderbolt = "Not set up",
         .running = false},
        {.name = "starting",
         .arrange = [](ModelWorld&, SenderSession& s) { s.start(); },
         .status = "Creating the display…",
         .rows = idleRows,
         .display = "Off",
         .thunderbolt = "Not set up",
         .running = true},
        {.name = "waiting for the cable",
         .arrange = started,
         .status = "Waiting for a Thunderbolt connection",
         .rows = idleRows,
         .display = "Off", // no monitor before a receiver is known
         .thunderbolt = "Not set up",
         .running = true},
        {.name = "searching",
         .arrange = searching,
         .status = "Looking for the other computer…",
         .rows = idleRows,
         .display = "Off",
         .thunderbolt = "Connected",
         .running = true},
        {.name = "connecting",
         .before = [](ModelWorld& w) { w.resolveHangs = true; },
         .arrange =
             [](ModelWorld& w, SenderSession& s) {
                 // `resolveHangs` keeps the receiver unresolved, so the session stays in
                 // "connecting" long enough to be looked at.
                 browsedDesk(w, s);
                 waitFor(s, [](const Status& st) { return st == Status::connecting("Desk"); });
             },
         .status = "Connecting to Desk…",
         .rows = idleRows,
         .display = "Off", // made once the receiver is resolved
         .thunderbolt = "Connected",
         .running = true},
        {.name = "connected",
         .arrange =
             [](ModelWorld& w, SenderSession& s) {
                 browsedDesk(w, s);
                 waitFor(s, [](const Status& st) { return st == Status::connected("Desk"); });
             },
         .status = "Extending to Desk",
         .active = true,
         .rows = {"Performance", "Extended display", "Shape", "Thunderbolt"},
         .display = made,
         .thunderbolt = "Connected",
         .running = true},
        {.name = "connection refused",
         .before = [](ModelWorld& w) { w.refuseConnections = true; },
         .arrange =
             [](ModelWorld& w, SenderSession& s) {
                 browsedDesk(w, s);
                 // The status still reads "Connecting to Desk…" after the failure, so it can't
                 // show that the attempt is over; the recorded error can.
                 ASSERT_TRUE(runUntil([&] { return s.lastError().has_value(); }));
             },
         .status = "Connecting to Desk…",
         .rows = idleRows,
         .display = made,
         .thunderbolt = "Connected",
         .running = true,
         .lastError = "Cannot resolve receiver"},
        {.name = "needs permission",
         .before = [](ModelWorld& w) { w.captures->allowed = false; },
         .arrange =
             [](ModelWorld& w, SenderSession& s) {
                 // Finding Desk first matters: the missing permission comes up once there is a
                 // receiver, not while the session is still searching.
                 browsedDesk(w, s);
                 waitFor(s, [](const Status& st) { return st == Status::needsPermission(); });
             },
         .status = "Needs Screen Recording permission",
         .callout = true,
         .rows = idleRows,
         .display = "Off",
         .thunderbolt = "Connected",
         .running = true},
        {.name = "display refused",
         .before = [](ModelWorld& w) { w.displays->refuseCreation = true; },
         .arrange =
             [](ModelWorld& w, SenderSession& s) {
                 browsedDesk(w, s);
                 ASSERT_TRUE(runUntil([&] { return s.lastError().has_value(); }));
             },
         .status = "Connecting to Desk…",
         .rows = idleRows,
         .display = "Off",
         .thunderbolt = "Connected",
         .running = true,
         .lastError = "The desktop refused to create the virtual display"},
    };
    for (const bool statistics : {false, true}) {
        for (const auto& c : table) {
            SCOPED_TRACE(std::string(c.name) + (statistics ? " with statistics" : ""));
            Screen screen(statistics, c.before);
            c.arrange(screen.world, screen.session());
            auto& v = *screen.view;
            EXPECT_EQ(v.header()->title(), "Extending this computer");
            EXPECT_EQ(v.header()->status(), c.status);
            EXPECT_EQ(v.header()->isActive(), c.active);
            EXPECT_EQ(v.header()->dotColor() == Style::green(), c.active);
            EXPECT_EQ(!v.permissionCallout()->isHidden(), c.callout);
            QStringList rows = c.rows;
            // No bridge has been reported in the "Not set up" cases, so there is no address to
            // list. "Searching" with statistics, by contrast, expects Extended display, Shape,
            // Thunderbolt, Addresses.
            if (statistics && c.thunderbolt != "Not set up") {
                rows << "Addresses";
            }
            EXPECT_EQ(shownLabels(*v.section()), rows);
            EXPECT_EQ(shownValue(*v.section(), "Extended display"), c.display);
            EXPECT_EQ(shownValue(*v.section(), "Thunderbolt"), c.thunderbolt);
            // The shape can be chosen in the stopped case alone; "starting" already counts as
            // running and locks it.
            EXPECT_EQ(v.shapePicker()->isEnabled(), !c.running);
            // The permission notice takes the place of the statistics, which stay hidden while it
            // is up even when the default is on.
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
    // A bridge without addresses: no row; the interface gone (a real unplug removes it): "No cable".
    screen.world.reportBridge(ModelWorld::bridgeUp({}));
    EXPECT_EQ(shownValue(*screen.view->section(), "Addresses"), "(absent)");
    screen.world.reportBridge(std::nullopt);
    // The same row reads "Not set up" in the table before a bridge was ever reported; after one
    // has been seen and has gone, it reads "No cable".
    EXPECT_EQ(shownValue(*screen.view->section(), "Thunderbolt"), "No cable");
}

// The checks follow each change directly, without running the event loop, so the view has to react
// within the call that writes the default.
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
    // A copy of the default panel with its notch taken away, stored below as the JSON bytes the
    // session reads back. The table's lambda captures `json` by reference, so it has to outlive
    // the loop that runs `before`.
    link::PanelGeometry flat = link::defaultReceiverPanel;
    flat.notchHeight = 0;
    const auto json = flat.toJSON();
    struct Case {
        const char* name;
        std::function<void(ModelWorld&)> before;
        QStringList items;
    };
    // With a notch there are two choices: the full 2234 rows, or the 2160 below the notch, 74
    // fewer. Without one, the full screen is the single item.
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
    // setCurrentIndex alone does not make a combo box emit `activated`, which stands for a choice
    // by the user, so the test emits it itself.
    picker->setCurrentIndex(1);
    emit picker->activated(1);
    EXPECT_EQ(screen.session().shape(), sender::DisplayShape::belowNotch);
    EXPECT_EQ(screen.world.defaults.text(SenderSession::displayShapeKey), "belowNotch");
    screen.session().setShape(sender::DisplayShape::fullPanel); // from elsewhere: the picker follows
    EXPECT_EQ(picker->currentIndex(), 0);
    screen.session().start();
    EXPECT_FALSE(picker->isEnabled());
}

// A single receiver leaves nothing to choose, so the row is hidden until a second is found.
// browsed() hands over the whole list, not an addition: after {"Studio"} and then {"Studio",
// "Desk"} the picker holds two items, in that order.
TEST(SenderViewTest, TheDisplayMacPickerAppearsWithTwoReceiversInTheirOrder) {
    Screen screen;
    searching(screen.world, screen.session());
    auto& v = *screen.view;
    screen.world.browsed({"Studio"});
    EXPECT_TRUE(v.receiverRow()->isHidden());
    screen.world.browsed({"Studio", "Desk"});
    EXPECT_FALSE(v.receiverRow()->isHidden());
    EXPECT_EQ(shownLabels(*v.section()),
              (QStringList{"Extended display", "Shape", "Thunderbolt", "Display laptop"}));
    EXPECT_EQ(testing::itemsOf(*v.receiverPicker()), (QStringList{"Studio", "Desk"}));
    // The receiver in use is the one shown, and the one preferred from now on.
    auto& session = screen.session();
    ASSERT_TRUE(runUntil([&] { return session.status().kind() == Status::Case::connected; }));
    EXPECT_EQ(session.status(), Status::connected("Studio"));
    EXPECT_EQ(v.receiverPicker()->currentText(), "Studio");
    EXPECT_EQ(session.preferredReceiver(), "Studio");
    // Choosing the other one goes over to it.
    v.receiverPicker()->setCurrentIndex(1);
    emit v.receiverPicker()->activated(1);
    EXPECT_EQ(session.preferredReceiver(), "Desk");
    ASSERT_TRUE(runUntil([&] { return session.status() == Status::connected("Desk"); }))
        << session.status().name();
    EXPECT_EQ(v.receiverPicker()->currentText(), "Desk");
}

TEST(SenderViewTest, TheButtonsReachTheSessionTheModelAndTheDesktop) {
    Screen screen;
    auto& model = screen.world.model();
    // Choosing the role starts the session, so the Stop button has something to stop without a
    // start() here.
    model.chooseRole(app::Role::sender);
    auto& v = *screen.view;
    ASSERT_TRUE(runUntil([&] { return screen.session().status() == Status::waitingForCable(); }));

    // Stopping takes effect within the click, and so does the step to "starting"; getting on to
    // the wait for the cable takes the event loop.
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
    // The view is really shown here, as the key goes to an active window. This is an ASSERT
    // because the key checks below would mean nothing without one.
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
    // The bridge is still up, so the new run gets past the cable by itself, but it searches
    // afresh: Desk has to be announced again before the permission comes into play.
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
    // The switch is in the statistics section, hence statistics on. The folder is given to the
    // world before the model is made, and the path check below relies on it.
    Screen screen(true, [&](ModelWorld& w) { w.recordingFolder = folder; });
    auto& v = *screen.view;
    EXPECT_EQ(shownLabels(*v.statisticsSection()),
              (QStringList{"Captured", "Sent", "Shown on the display laptop", "Drawn on the display laptop",
                           "Uneven frames", "Changed area", "Superseded", "Record to a CSV file"}));
    EXPECT_FALSE(v.recordSwitch()->isChecked());
    v.recordSwitch()->click();
    EXPECT_TRUE(screen.session().recordsStats());
    ASSERT_TRUE(screen.session().recordingURL().has_value());
    EXPECT_EQ(v.recordingPath()->text(), QString::fromStdString(screen.session().recordingURL()->string()));
    EXPECT_TRUE(v.recordingPath()->text().startsWith(QString::fromStdString(folder.string())));
    // The path's row is no InfoRow, so shownLabels reads it as "(row)". Its being last shows that
    // the path appears below the switch.
    EXPECT_EQ(shownLabels(*v.statisticsSection()).last(), "(row)");
    v.recordSwitch()->click(); // off: the file stays the session's, its row goes
    EXPECT_FALSE(screen.session().recordsStats());
    EXPECT_EQ(shownLabels(*v.statisticsSection()).last(), "Record to a CSV file");
    screen.session().setRecordsStats(true); // from elsewhere: the switch follows
    EXPECT_TRUE(v.recordSwitch()->isChecked());
    std::filesystem::remove_all(folder);
}

// The sender tells when the display laptop shows nothing: no display report for two ticks while
// connected (there another application is in front), and shows the delay again once it is back.
TEST(SenderViewTest, APausedDisplayLaptopShowsInTheStatusAndHidesTheStaleDelay) {
    // One model plays both computers: `loopToReceiver` and the started receiver let the sender
    // connect to the receiver beside it. `w` is declared before `v`, which refers to its defaults
    // and model and so must go first.
    ModelWorld w;
    w.loopToReceiver = true;
    auto& model = w.make();
    SenderView v(model, model.sender(), w.defaults, {});
    v.setFixedWidth(512);
    auto& s = model.sender();
    model.receiver().start(); // answers the sender's connections over TCP
    started(w, s);
    w.reportBridge(ModelWorld::bridgeUp());
    waitFor(s, [](const Status& st) { return st == Status::searching(); });
    w.browsed({"Desk"});
    waitFor(s, [](const Status& st) { return st == Status::connected("Desk"); });
    // The sender being connected doesn't yet mean that the receiver shows anything, so the other
    // end is waited for too.
    ASSERT_TRUE(runUntil(
        [&] { return model.receiver().status().kind() == session::ReceiverSession::Status::Case::showing; }));
    // Showing: a report every second keeps it unpaused.
    const auto second = [&] {
        w.deliverFrame();
        orvane::testing::runFor(std::chrono::milliseconds(20));
        w.receiverTick();
        orvane::testing::runFor(std::chrono::milliseconds(20));
        w.secondPasses();
    };
    // Four seconds is twice the two that would bring on a pause, so this shows that the reports
    // keep the count from building up.
    for (int i = 0; i < 4; ++i) {
        second();
        EXPECT_FALSE(s.displayPaused()) << i;
    }
    EXPECT_EQ(v.header()->status(), "Extending to Desk");
    EXPECT_TRUE(v.header()->isActive());
    EXPECT_FALSE(v.performanceRow()->isHidden());
    EXPECT_FALSE(v.latency()->isHidden());

    w.setActive(false); // another application in front on the display laptop: no more reports
    // The count of missing reports goes to 1, then 2: the first leaves the display unpaused, the
    // second pauses it.
    second();
    EXPECT_FALSE(s.displayPaused()) << "paused after one second without a report";
    second();
    EXPECT_TRUE(s.displayPaused());
    EXPECT_EQ(v.header()->status(), "Extending to Desk — paused on the display");
    EXPECT_FALSE(v.header()->isActive());
    EXPECT_TRUE(v.performanceRow()->isHidden());
    EXPECT_TRUE(v.latency()->isHidden()) << "the paused display's last delay shown as live";
    // Row 2 is "Shown on the display laptop", as its label is checked further down. It depends on
    // the receiver's reports, so without them it gives a dash rather than an old number.
    EXPECT_EQ(v.statisticsRows().rows()[2]->value(), "—") << "the paused display's last frame rate";

    w.setActive(true);
    // How many seconds pass before a report arrives isn't fixed, so they are passed one by one
    // until the pause ends.
    ASSERT_TRUE(runUntil([&] {
        second();
        return !s.displayPaused();
    }));
    EXPECT_EQ(v.header()->status(), "Extending to Desk");
    EXPECT_FALSE(v.latency()->isHidden());
    EXPECT_EQ(v.statisticsRows().rows()[2]->label(), "Shown on the display laptop");
    EXPECT_NE(v.statisticsRows().rows()[2]->value(), "—");

    // The display laptop stops: the last connection's delay goes with it.
    model.receiver().stop();
    waitFor(s, [](const Status& st) { return st.kind() != Status::Case::connected; });
    EXPECT_TRUE(v.latency()->isHidden()) << "a dropped connection's delay shown as live";
    EXPECT_EQ(v.statisticsRows().rows()[2]->value(), "—") << "a dropped connection's frame rate";
    EXPECT_EQ(v.statisticsRows().rows()[3]->value(), "—");
}

// A display that is an X server of its own says so, offers its terminal and environment line
// instead of the desktop's display settings, and tells when a new server took the programs.
TEST(SenderViewTest, ASeparateDisplayNamesItselfAndWhereProgramsGo) {
    // Both lists are declared before the view, whose actions hold references to them, so that they
    // outlive it.
    std::vector<std::string> opened;
    QStringList copied;
    ModelWorld world;
    world.displays->connection = {":7", "/run/test/Xauthority", true};
    auto& model = world.make();
    SenderView v(model, model.sender(), world.defaults,
                 SenderView::Actions{{},
                                     [] {},
                                     [&](const sender::DisplayConnection& c) { opened.push_back(c.name); },
                                     [&](const QString& text) { copied << text; }});
    v.setFixedWidth(512);
    // The display is made for a receiver: connected to one, it is there.
    const auto connected = [&] {
        auto& s = model.sender();
        s.start();
        world.reportBridge(ModelWorld::bridgeUp()); // the cable stays in over a stop
        waitFor(s, [](const Status& st) { return st == Status::searching(); });
        world.browsed({"Desk"});
        waitFor(s, [](const Status& st) { return st == Status::connected("Desk"); });
    };
    auto& panel = *v.separateDisplay();
    EXPECT_TRUE(panel.isHidden()); // no display yet
    EXPECT_FALSE(v.arrangeButton()->isHidden());
    connected();
    EXPECT_FALSE(panel.isHidden());
    EXPECT_TRUE(v.arrangeButton()->isHidden());
    EXPECT_EQ(panel.title()->text(), "A separate X display (:7) — not part of this desktop");
    EXPECT_EQ(panel.environment()->text(), "DISPLAY=:7 XAUTHORITY=/run/test/Xauthority");
    EXPECT_TRUE(panel.notice()->isHidden());
    panel.terminalButton()->click();
    panel.copyButton()->click();
    EXPECT_EQ(opened, std::vector<std::string>{":7"});
    EXPECT_EQ(copied, QStringList{"DISPLAY=:7 XAUTHORITY=/run/test/Xauthority"});
    testing::shownScreenshot(v, "sender-separate-display");

    struct Step {
        const char* what;
        sender::DisplayConnection connection;
        QString notice; // empty: none shown
    };
    // The steps build on one another, as the notice compares the new server with the previous one.
    // Going from :7 to :8 is a replacement; :8 with "other" and then with "third" is the same
    // number under a new authority file, so a restart; name and file both unchanged give no
    // notice, and the earlier one goes.
    const std::vector<Step> steps{
        {"the same server", {":7", "/run/test/Xauthority", true}, ""},
        {"another server",
         {":8", "/run/test/other", true},
         "The separate X display :7 was replaced by :8: the programs on it were closed"},
        {"the same number again",
         {":8", "/run/test/third", true},
         "The separate X display :8 was started again: the programs on it were closed"},
        {"kept", {":8", "/run/test/third", true}, ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Set before the stop, so that the display made on the next connection reports the new
        // server.
        world.displays->connection = step.connection;
        model.sender().stop();
        EXPECT_TRUE(panel.isHidden()); // the display is off
        connected();
        EXPECT_EQ(!panel.notice()->isHidden(), !step.notice.isEmpty());
        EXPECT_EQ(panel.notice()->text(), step.notice);
        if (!step.notice.isEmpty()) {
            testing::shownScreenshot(v, "sender-separate-display-replaced");
        }
    }

    // Part of the desktop: no panel, and the display settings again.
    world.displays->connection = {":0", "/home/user/.Xauthority", false};
    model.sender().stop();
    // The panel and the Arrange button exclude each other: with `false` as the last field the
    // display belongs to the desktop, so the button returns.
    connected();
    EXPECT_TRUE(panel.isHidden());
    EXPECT_FALSE(v.arrangeButton()->isHidden());
}

} // namespace
} // namespace orvane::ui
