/*
 * Builds the application's menus on a bare QMainWindow with an in-memory defaults store and checks
 * what a user could see and trigger. Defaults are an input as much as clicks are: tests change
 * them after construction and expect the menus and the updater to follow without being rebuilt.
 * Menu actions report back through hooks that count into a Calls. The update checks use real HTTP
 * to a small server living in the test's own thread, so a result can appear only while the test
 * runs the event loop. The version and feed rules are also tested directly, without a window or a
 * network.
 */
#include "platform/MemoryDefaults.h"
#include "platform/qt/QtTestSupport.h"
#include "ui/AppMenus.h"
#include "ui/Updater.h"

#include <QMainWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using orvane::testing::runUntil;

// Tests compare exact counts, so an action that fires its hook twice fails just as one that fires
// the wrong hook or none.
struct Calls {
    int settings = 0, loopback = 0, clock = 0, timing = 0, folder = 0, guide = 0, about = 0;
};

// The hooks hold a reference to the caller's counters, so the Calls must outlive the AppMenus that
// keeps the hooks. The tests declare it before the menus, which makes it die after them.
MenuHooks hooksCounting(Calls& calls) {
    MenuHooks hooks;
    hooks.showSettings = [&calls] { ++calls.settings; };
    hooks.startLoopback = [&calls] { ++calls.loopback; };
    hooks.toggleLatencyClock = [&calls] { ++calls.clock; };
    hooks.recordFrameTiming = [&calls] { ++calls.timing; };
    hooks.openStatisticsFolder = [&calls] { ++calls.folder; };
    hooks.userGuide = [&calls] { ++calls.guide; };
    hooks.about = [&calls] { ++calls.about; };
    return hooks;
}

// Reads the bar afresh at each call, so it has to be called again after a default changes. The
// list keeps the bar's order, and comparing it checks position as well as presence.
QStringList titles(const QMenuBar& bar) {
    QStringList names;
    for (const QAction* action : bar.actions()) {
        names << action->text();
    }
    return names;
}

TEST(AppMenusTest, TheDevelopMenuIsThereExactlyWhileDeveloperModeIsOn) {
    platform::MemoryDefaults defaults;
    Updater updater(defaults, "0.1.0");
    QMainWindow window;
    Calls calls;
    AppMenus menus(*window.menuBar(), defaults, updater, hooksCounting(calls));
    // A developerMode that was never set counts as off.
    EXPECT_EQ(titles(*window.menuBar()), QStringList({"Orvane", "Help"}));
    defaults.setBoolean("developerMode", true);
    // Develop has to be inserted before Help; appending it to the bar would fail here.
    EXPECT_EQ(titles(*window.menuBar()), QStringList({"Orvane", "Develop", "Help"}));
    // A change to another default must not add a second Develop menu.
    defaults.setBoolean("showsStatistics", true);
    EXPECT_EQ(titles(*window.menuBar()), QStringList({"Orvane", "Develop", "Help"}));
    defaults.setBoolean("developerMode", false);
    EXPECT_FALSE(menus.hasDevelopMenu());
    // The value was already false, so this step goes from an explicit false to an absent key,
    // which must read the same.
    defaults.remove("developerMode");
    EXPECT_FALSE(menus.hasDevelopMenu());
}

TEST(AppMenusTest, DevelopItemsFollowTheSessions) {
    platform::MemoryDefaults defaults;
    // Set before the menus are built, unlike in the test above: the constructor itself has to
    // honour the stored value, and developMenu() is dereferenced right below.
    defaults.setBoolean("developerMode", true);
    Updater updater(defaults, "0.1.0");
    QMainWindow window;
    Calls calls;
    AppMenus menus(*window.menuBar(), defaults, updater, hooksCounting(calls));
    QStringList items;
    for (const QAction* action : menus.developMenu()->actions()) {
        // Separators become "-" so that the grouping is compared along with the names.
        items << (action->isSeparator() ? "-" : action->text());
    }
    EXPECT_EQ(items, QStringList({"Start Loopback Test", "-", "Show Latency Clock", "Record Frame Timing",
                                  "-", "Open Statistics Folder"}));
    // No desktop binds these (Ctrl+Alt+L locks KDE's and Xfce's screen, Ctrl+Alt+T opens Ubuntu's terminal).
    EXPECT_EQ(menus.latencyClock()->shortcut(), QKeySequence("Ctrl+Shift+L"));
    EXPECT_EQ(menus.recordFrameTiming()->shortcut(), QKeySequence("Ctrl+Shift+T"));

    // The item is enabled only with a connection and no recording under way, while its label
    // follows the recording alone. So {false, true} gives a disabled item that still reads
    // "Recording Frame Timing…".
    struct Case {
        bool connected, recording, enabled;
        QString label;
    };
    const std::vector<Case> table{{false, false, false, "Record Frame Timing"},
                                  {true, false, true, "Record Frame Timing"},
                                  {true, true, false, "Recording Frame Timing…"},
                                  {false, true, false, "Recording Frame Timing…"}};
    for (const auto& c : table) {
        menus.setFrameTiming(c.connected, c.recording);
        EXPECT_EQ(menus.recordFrameTiming()->isEnabled(), c.enabled) << c.connected << c.recording;
        EXPECT_EQ(menus.recordFrameTiming()->text(), c.label);
    }
    EXPECT_TRUE(menus.startLoopback()->isEnabled());
    menus.setLoopback(true);
    EXPECT_FALSE(menus.startLoopback()->isEnabled());
    menus.setLoopback(false);
    EXPECT_TRUE(menus.latencyClock()->isEnabled());
    EXPECT_TRUE(menus.openStatisticsFolder()->isEnabled());

    // The table's last row left the recording item disabled. This puts it back to connected and
    // idle, the one state in which a user could choose it, before the actions are triggered.
    menus.setFrameTiming(true, false);
    for (QAction* action : {menus.startLoopback(), menus.latencyClock(), menus.recordFrameTiming(),
                            menus.openStatisticsFolder(), menus.settings()}) {
        action->trigger();
    }
    EXPECT_EQ(calls.loopback, 1);
    EXPECT_EQ(calls.clock, 1);
    EXPECT_EQ(calls.timing, 1);
    EXPECT_EQ(calls.folder, 1);
    EXPECT_EQ(calls.settings, 1);
}

// Help: the user's guide (F1, the desktop's key for help) and About.
TEST(AppMenusTest, TheHelpMenuOpensTheGuideAndAbout) {
    platform::MemoryDefaults defaults;
    Updater updater(defaults, "0.1.0");
    QMainWindow window;
    Calls calls;
    AppMenus menus(*window.menuBar(), defaults, updater, hooksCounting(calls));
    QStringList items;
    for (const QAction* action : menus.helpMenu()->actions()) {
        items << (action->isSeparator() ? "-" : action->text());
    }
    EXPECT_EQ(items, QStringList({"Orvane User Guide", "-", "About Orvane"}));
    // HelpContents resolves to the platform's own help key, so the expected value comes from Qt
    // and not from a fixed key name.
    EXPECT_EQ(menus.userGuide()->shortcut(), QKeySequence(QKeySequence::HelpContents));
    menus.userGuide()->trigger();
    menus.about()->trigger();
    EXPECT_EQ(calls.guide, 1);
    EXPECT_EQ(calls.about, 1);
}

TEST(AppMenusTest, TheClockShortcutWorksOnlyWhileTheDevelopMenuIsThere) {
    platform::MemoryDefaults defaults;
    Updater updater(defaults, "0.1.0");
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    window.resize(400, 300);
    Calls calls;
    AppMenus menus(*window.menuBar(), defaults, updater, hooksCounting(calls));
    window.show();
    window.activateWindow();
    // Qt matches a window's shortcuts only while that window is active. Without this wait the zero
    // expected next could pass merely because the key press went nowhere.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(calls.clock, 0);
    defaults.setBoolean("developerMode", true);
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    // Pressed twice so that a shortcut that works only once after the menu appears is caught: the
    // count must reach 2, and stay there once the mode is off again.
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(calls.clock, 2);
    defaults.setBoolean("developerMode", false);
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(calls.clock, 2);
}

// A web server on loopback that answers every request with one status and body.
class FeedServer {
public:
    FeedServer() {
        // Port 0 lets the system pick a free port, so parallel test runs do not collide; url()
        // reads the chosen one back.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in several pieces, so the bytes are gathered until the
                    // blank line that ends the headers. All connections share this one buffer,
                    // which works because the test runs one check at a time.
                    request_ += socket->readAll();
                    if (!request_.contains("\r\n\r\n")) {
                        return;
                    }
                    ++requests;
                    socket->write("HTTP/1.1 " + status_ +
                                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_);
                    // Closes only after the pending bytes are written, so the client still gets
                    // the whole body. It also keeps the promise of the "Connection: close" header.
                    socket->disconnectFromHost();
                    // A blank line left over from this request would make the next one look
                    // complete at its first bytes.
                    request_.clear();
                });
                // The socket is emitting the signal at this moment, so its deletion is put off to
                // the event loop.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Takes effect for requests completed from now on, so it must be called before the check is
    // triggered.
    void answer(QByteArray status, QByteArray body) {
        status_ = std::move(status);
        body_ = std::move(body);
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/feed.json";
    }
    int requests = 0;

private:
    QTcpServer server_;
    QByteArray request_;
    QByteArray status_ = "200 OK";
    QByteArray body_;
};

TEST(UpdaterTest, WithoutAFeedNothingCanBeChecked) {
    for (std::optional<std::string> feed :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"ftp://example.org/feed"}, std::optional<std::string>{"not a url"},
          // A file feed could name a FIFO or a device and block the main thread: not offered.
          std::optional<std::string>{"file:///etc/passwd"},
          std::optional<std::string>{"http:///feed.json"}}) {
        platform::MemoryDefaults defaults;
        // Keeps an absent key apart from one holding an empty text; both are in the list.
        if (feed) {
            defaults.setText("updateFeedURL", *feed);
        }
        Updater updater(defaults, "0.1.0");
        QMainWindow window;
        AppMenus menus(*window.menuBar(), defaults, updater, {});
        EXPECT_FALSE(updater.canCheckForUpdates()) << feed.value_or("(absent)");
        EXPECT_FALSE(menus.checkForUpdates()->isEnabled());
        // Calls the updater directly, past the disabled menu item: it has to refuse by itself and
        // record no result.
        updater.checkForUpdates();
        EXPECT_FALSE(updater.lastResult());
    }
}

TEST(UpdaterTest, ChecksTheFeedOverHttp) {
    FeedServer server;
    platform::MemoryDefaults defaults;
    Updater updater(defaults, "0.1.0");
    QMainWindow window;
    AppMenus menus(*window.menuBar(), defaults, updater, {});
    QStringList items;
    for (const QAction* action : menus.applicationMenu()->actions()) {
        items << (action->isSeparator() ? "-" : action->text());
    }
    EXPECT_EQ(items, QStringList({"Check for Updates…", "-", "Settings…", "-", "Quit Orvane"}));
    ASSERT_FALSE(menus.checkForUpdates()->isEnabled());
    // Off, and saying why: the menu shows the item's tooltip.
    EXPECT_TRUE(menus.applicationMenu()->toolTipsVisible());
    EXPECT_EQ(menus.checkForUpdates()->toolTip(), AppMenus::noFeedNote);
    // The updater and the menus already exist, so the item can turn on only by following the
    // change in the defaults.
    defaults.setText("updateFeedURL", server.url());
    ASSERT_TRUE(menus.checkForUpdates()->isEnabled());
    EXPECT_NE(menus.checkForUpdates()->toolTip(), AppMenus::noFeedNote);

    // The version is the one the feed gave, reported even when there is nothing newer, and it is
    // empty when the check failed.
    struct Case {
        const char* what;
        QByteArray status;
        QByteArray body;
        UpdateCheck::Kind kind;
        std::string version;
    };
    // In the "same" row the feed's 0.1 equals the running 0.1.0, because a missing part counts as
    // zero; the reported version still reads "0.1" as written.
    const std::vector<Case> table{
        {"newer", "200 OK",
         R"({"version": "0.2.0", "url": "https://example.org/orvane.deb", "notes": "Faster"})",
         UpdateCheck::Kind::available, "0.2.0"},
        {"same", "200 OK", R"({"version": "0.1", "url": "https://example.org/orvane.deb"})",
         UpdateCheck::Kind::upToDate, "0.1"},
        {"older", "200 OK", R"({"version": "0.0.9", "url": "https://example.org/orvane.deb"})",
         UpdateCheck::Kind::upToDate, "0.0.9"},
        {"not json", "200 OK", "<html>", UpdateCheck::Kind::failed, ""},
        {"no url", "200 OK", R"({"version": "0.2.0"})", UpdateCheck::Kind::failed, ""},
        {"missing", "404 Not Found", "", UpdateCheck::Kind::failed, ""},
    };
    for (const auto& c : table) {
        server.answer(c.status, c.body);
        // A fresh spy for each row starts at zero, so the wait below sees this row's signal and
        // not an earlier one.
        QSignalSpy finished(&updater, &Updater::finished);
        menus.checkForUpdates()->trigger();
        // The event loop has not run since the trigger, so the reply cannot have been handled and
        // the check is still under way.
        EXPECT_FALSE(menus.checkForUpdates()->isEnabled()) << c.what << ": one check at a time";
        // Runs the event loop that serves both ends of the connection; a blocking wait here would
        // stop the server from answering.
        ASSERT_TRUE(runUntil([&] { return finished.count() == 1; })) << c.what;
        ASSERT_TRUE(updater.lastResult());
        EXPECT_EQ(updater.lastResult()->kind, c.kind) << c.what << ": " << updater.lastResult()->message;
        EXPECT_EQ(updater.lastResult()->feed.version, c.version) << c.what;
        EXPECT_TRUE(menus.checkForUpdates()->isEnabled()) << c.what;
    }
    // Six rows, six requests: no check is repeated, not even after the 404 or an unusable body.
    EXPECT_EQ(server.requests, static_cast<int>(table.size()));
    defaults.remove("updateFeedURL");
    EXPECT_FALSE(menus.checkForUpdates()->isEnabled());
}

TEST(UpdateCheckTest, VersionsAndFeeds) {
    EXPECT_EQ(UpdateCheck::compareVersions("0.1.0", "0.2.0"), -1);
    // Parts compare as numbers, 10 against 9. Compared as text, "0.10.0" would sort before
    // "0.9.9".
    EXPECT_EQ(UpdateCheck::compareVersions("0.10.0", "0.9.9"), 1);
    EXPECT_EQ(UpdateCheck::compareVersions("1.2", "1.2.0"), 0);
    // An empty or non-numeric part makes the whole version invalid, which gives no value instead
    // of an order.
    EXPECT_EQ(UpdateCheck::compareVersions("1.2.", "1.2"), std::nullopt);
    EXPECT_EQ(UpdateCheck::compareVersions("1.x", "1.2"), std::nullopt);
    EXPECT_EQ(UpdateCheck::compareVersions("", "1"), std::nullopt);
    auto feed = UpdateCheck::parse(R"({"version": "2.0", "url": "https://example.org/a.deb", "other": 1})");
    ASSERT_TRUE(std::holds_alternative<UpdateCheck::Feed>(feed));
    // Unknown keys are ignored, and missing notes become an empty text. A missing url, by
    // contrast, fails the check, as the HTTP table shows.
    EXPECT_EQ(std::get<UpdateCheck::Feed>(feed), (UpdateCheck::Feed{"2.0", "https://example.org/a.deb", ""}));
    EXPECT_TRUE(std::holds_alternative<std::string>(UpdateCheck::parse("[1, 2]")));
    EXPECT_TRUE(std::holds_alternative<std::string>(UpdateCheck::parse(R"({"version": 2, "url": "x"})")));
    EXPECT_EQ(UpdateCheck::judge("0.1.0", R"({"version": "0.1.1", "url": "https://example.org/u"})").kind,
              UpdateCheck::Kind::available);
}

} // namespace
} // namespace orvane::ui
