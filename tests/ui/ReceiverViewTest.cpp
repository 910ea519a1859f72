/*
 * Drives a receiver view over a model whose surroundings are simulated, and compares what its
 * widgets say with the session's state. A test builds a Screen, moves the session on through the
 * ModelWorld (bridge reports, a connecting sender, a change of the active state), then reads the
 * header, rows and buttons back. The largest test is a table run with statistics off and on; the
 * others cover the figures, the clicks and the address row.
 */
#include "ui/ReceiverView.h"

#include "platform/qt/QtTestSupport.h"
#include "settings/SharedSettingsStore.h"
#include "ui/InfoRow.h"
#include "ui/InfoSection.h"
#include "ui/ModelWorld.h"
#include "ui/RoleHeader.h"
#include "ui/ScreenReading.h"
#include "ui/Style.h"
#include "ui/UiTestSupport.h"
#include "ui/ValueFormat.h"

#include <QTest>
#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using orvane::testing::runUntil;
using session::ReceiverSession;
using settings::SharedSettingsStore;
using testing::ModelWorld;
using testing::shownButtons;
using testing::shownLabels;
using testing::shownValue;
using Case = ReceiverSession::Status::Case;

// A fresh model and view for one case. `view` is declared after `world` so that it is destroyed
// first: it is built on references to the model and the defaults that come from there.
struct Screen {
    ModelWorld world;
    std::unique_ptr<ReceiverView> view;

    explicit Screen(bool showsStatistics = false, const std::function<void(ModelWorld&)>& before = {}) {
        // Preset before make(), so that the model and the view start out with this value rather
        // than seeing it change.
        world.defaults.preset(SharedSettingsStore::showsStatisticsKey, showsStatistics);
        if (before) {
            before(world);
        }
        auto& model = world.make();
        view = std::make_unique<ReceiverView>(model, model.receiver(), world.defaults);
        view->setFixedWidth(512);
    }
    ReceiverSession& session() { return world.model().receiver(); }
};

// Leaves the session listening. The status is checked without running the event loop, so the
// bridge report has to take effect before it returns. A failed ASSERT leaves this helper alone,
// not the test that called it.
void listening(ModelWorld& w, ReceiverSession& s) {
    s.start();
    w.reportBridge(ModelWorld::bridgeUp());
    ASSERT_EQ(s.status().kind(), Case::listening);
}

// Goes through `listening` first, as a sender can connect only to a session that listens. The
// connection takes turns of the event loop, hence runUntil rather than a direct check.
void showing(ModelWorld& w, ReceiverSession& s) {
    listening(w, s);
    w.connectSender();
    ASSERT_TRUE(runUntil([&] { return s.status().kind() == Case::showing; })) << s.status().name();
}

TEST(ReceiverViewTest, EachStatusShowsItsTextRowsAndButtons) {
    struct Row {
        const char* name;
        std::function<void(ModelWorld&)> before;
        std::function<void(ModelWorld&, ReceiverSession&)> arrange;
        QString status; // "%1" stands for the peer
        bool active;
        QString thunderbolt;
        bool running;
    };
    const std::vector<Row> table{
        {"stopped", {}, [](ModelWorld&, ReceiverSession&) {}, "Stopped", false, "Not set up", false},
        {"waiting for the cable",
         {},
         [](ModelWorld&, ReceiverSession& s) { s.start(); },
         "Waiting for a Thunderbolt connection",
         false,
         "Not set up",
         true},
        {"no cable",
         {},
         [](ModelWorld& w, ReceiverSession& s) {
             // A bridge that exists with its link down: the status text is the same as with no
             // bridge at all, and the Thunderbolt row tells the two apart, "No cable" against "Not
             // set up".
             s.start();
             auto down = ModelWorld::bridgeUp();
             down.isLinkUp = false;
             w.reportBridge(down);
         },
         "Waiting for a Thunderbolt connection",
         false,
         "No cable",
         true},
        {"listening", {}, listening, "Ready — waiting for the other computer", false, "Connected", true},
        {"showing", {}, showing, "Showing %1", true, "Connected", true},
        {"paused",
         {},
         [](ModelWorld& w, ReceiverSession& s) {
             showing(w, s);
             w.setActive(false);
             ASSERT_TRUE(runUntil([&] { return s.status().kind() == Case::paused; })) << s.status().name();
         },
         "Paused — switch to Orvane to show %1",
         false,
         "Connected",
         true},
        // The listener's error, whatever its words, is shown as it is.
        {"failed", [](ModelWorld& w) { w.refuseListening = true; },
         [](ModelWorld& w, ReceiverSession& s) {
             s.start();
             w.reportBridge(ModelWorld::bridgeUp());
             ASSERT_EQ(s.status().kind(), Case::failed);
             ASSERT_FALSE(s.status().text().empty());
         },
         "", false, "Connected", true},
    };
    for (const bool statistics : {false, true}) {
        for (const auto& c : table) {
            SCOPED_TRACE(std::string(c.name) + (statistics ? " with statistics" : ""));
            Screen screen(statistics, c.before);
            c.arrange(screen.world, screen.session());
            auto& v = *screen.view;
            const auto& text = screen.session().status().text();
            // An empty status in the table means that the session's own text is expected.
            // Otherwise %1 takes that text, which is the peer while showing: with a peer "Desk"
            // the header would read "Showing Desk". Rows without %1 stay as they are.
            QString expected = c.status.isEmpty() ? QString::fromStdString(text) : c.status;
            expected.replace("%1", QString::fromStdString(text));
            EXPECT_EQ(v.header()->title(), "Display for another computer");
            EXPECT_EQ(v.header()->status(), expected);
            EXPECT_EQ(v.header()->isActive(), c.active);
            EXPECT_EQ(v.header()->dotColor() == Style::green(), c.active);
            QStringList rows{"Appears as", "Thunderbolt"};
            // The addresses come from the bridge, so there is no row for them until one is
            // reported. The "no cable" case does expect it: its link is down but the bridge still
            // has its address.
            if (statistics && c.thunderbolt != "Not set up") {
                rows << "Addresses";
            }
            EXPECT_EQ(shownLabels(*v.section()), rows);
            EXPECT_EQ(shownValue(*v.section(), "Appears as"), "Studio");
            EXPECT_EQ(shownValue(*v.section(), "Thunderbolt"), c.thunderbolt);
            EXPECT_EQ(v.note()->text(),
                      "When the other computer connects, this screen switches to its display. Switch to "
                      "another app to pause it, or press Esc to stop.");
            EXPECT_TRUE(v.note()->wordWrap());
            EXPECT_EQ(shownButtons({v.changeRoleButton(), v.stopButton(), v.startButton()}),
                      (QStringList{"Change Role", c.running ? "Stop" : "Start"}));
            if (statistics) {
                std::string file = std::string("receiver-") + c.name;
                std::replace(file.begin(), file.end(), ' ', '-');
                testing::shownScreenshot(v, file);
            }
        }
    }
}

// With statistics on, the display machine shows its own figures too: what it received, what it
// presented and the delay to the glass; without, none of them.
TEST(ReceiverViewTest, ItsOwnFiguresAreShownWithStatistics) {
    for (const bool statistics : {false, true}) {
        SCOPED_TRACE(statistics ? "with statistics" : "without");
        Screen screen(statistics);
        showing(screen.world, screen.session());
        screen.world.receiverTick();
        auto& v = *screen.view;
        // isVisibleTo asks whether the section would appear if the view did, so the answer doesn't
        // depend on a window being open.
        EXPECT_EQ(v.statisticsSection()->isVisibleTo(&v), statistics);
        QStringList labels;
        for (const auto* row : v.statisticsRows()) {
            labels << row->label();
        }
        // Checked in both passes: the rows exist with their labels even while the section is
        // hidden.
        EXPECT_EQ(labels, (QStringList{"Received", "Presented", "Display delay"}));
        const auto rows = ValueFormat::receiverRows(screen.session().stats());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(v.statisticsRows()[i]->value(), QString::fromStdString(rows[i].value));
        }
        EXPECT_TRUE(v.statisticsRows()[0]->value().endsWith(" Gbps"))
            << v.statisticsRows()[0]->value().toStdString();
        if (statistics) {
            testing::shownScreenshot(v, "receiver-showing-statistics");
        }
        // Switched off from the other computer, the figures go.
        screen.world.defaults.setBoolean(SharedSettingsStore::showsStatisticsKey, false);
        EXPECT_FALSE(v.statisticsSection()->isVisibleTo(&v));
    }
}

TEST(ReceiverViewTest, TheButtonsReachTheSessionAndTheModel) {
    Screen screen;
    auto& model = screen.world.model();
    // Choosing the role is enough to start the session: no start() is called here, yet the next
    // status is that of a running one.
    model.chooseRole(app::Role::receiver);
    auto& v = *screen.view;
    EXPECT_EQ(v.header()->status(), "Waiting for a Thunderbolt connection");
    v.stopButton()->click();
    EXPECT_EQ(screen.session().status().kind(), Case::stopped);
    EXPECT_TRUE(v.startButton()->isDefault());
    v.startButton()->click();
    EXPECT_EQ(screen.session().status().kind(), Case::waitingForCable);
    v.changeRoleButton()->click();
    EXPECT_EQ(model.role(), std::nullopt);
    EXPECT_EQ(screen.session().status().kind(), Case::stopped);
}

TEST(ReceiverViewTest, TheAddressesFollowTheDefaultAndTheBridge) {
    Screen screen(false);
    listening(screen.world, screen.session());
    auto& v = *screen.view;
    EXPECT_EQ(shownValue(*v.section(), "Addresses"), "(absent)");
    screen.world.defaults.changeExternally(SharedSettingsStore::showsStatisticsKey, true);
    EXPECT_EQ(shownValue(*v.section(), "Addresses"), "169.254.10.2");
    screen.world.reportBridge(ModelWorld::bridgeUp({"169.254.10.2", "fe80::1%thunderbolt0"}));
    EXPECT_EQ(shownValue(*v.section(), "Addresses"), "169.254.10.2\nfe80::1%thunderbolt0");
    // With an empty list the row goes altogether instead of standing there blank, though
    // statistics are still on.
    screen.world.reportBridge(ModelWorld::bridgeUp({}));
    EXPECT_EQ(shownValue(*v.section(), "Addresses"), "(absent)");
}

} // namespace
} // namespace orvane::ui
