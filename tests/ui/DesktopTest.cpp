// The desktop around the window, on real components: the tray icon as a StatusNotifierItem and
// the notifications over a private session bus, read and clicked there as a desktop's panel and
// notification server would, with stand-ins for the StatusNotifierWatcher and the notification
// server; the autostart entry in a configuration folder of the test's own.
#include "fakes/TestFiles.h"
#include "platform/CapturingLogSink.h"
#include "platform/Log.h"
#include "platform/MemoryDefaults.h"
#include "platform/qt/DesktopNotifications.h"
#include "platform/qt/QtTestSupport.h"
#include "settings/SharedSettingsStore.h"
#include "ui/Autostart.h"
#include "ui/ConnectionNotices.h"
#include "ui/ModelWorld.h"
#include "ui/SettingsView.h"
#include "ui/Switch.h"
#include "ui/TrayIcon.h"
#include "ui/UserGuide.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QObject>
#include <QSystemTrayIcon>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

// The desktop's notification server, as far as Orvane uses it: it records every notice.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Notify() fills these by position, so the order of the fields must match its initializer.
    struct Notice {
        QString application;
        quint32 replaces;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    // What it has been told so far; it serves on a thread of its own.
    std::vector<Notice> notices() const {
        // Notify() runs on the service thread while the test reads from the main one. Returning a
        // copy lets the caller look at it after the lock is released.
        std::lock_guard lock(mutex_);
        return notices_;
    }

public slots:
    // The parameter types form the method's D-Bus signature, so the unnamed actions and timeout
    // must stay although they are not recorded.
    quint32 Notify(const QString& application, quint32 replaces, const QString& icon, const QString& summary,
                   const QString& body, const QStringList&, const QVariantMap& hints, int) {
        std::lock_guard lock(mutex_);
        notices_.push_back(Notice{application, replaces, icon, summary, body, hints});
        // A replacing notice keeps the id it replaces. A new one gets 100 plus the count that
        // already includes it, so the first notice is 101, the number the drop's notice must later
        // name.
        return replaces != 0 ? replaces : static_cast<quint32>(100 + notices_.size());
    }
    QStringList GetCapabilities() { return {"body"}; }
    // QtDBus sends the return value first and then the reference parameters in order, so the
    // caller receives name, vendor, version and protocol version.
    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion) {
        vendor = "test";
        version = "1";
        protocolVersion = "1.2";
        return "stand-in";
    }

private:
    // Mutable so that the const reader can lock it.
    mutable std::mutex mutex_;
    std::vector<Notice> notices_;
};

// A panel's StatusNotifierWatcher: items register with it, and it says a host is there.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList registeredItems() const {
        // Registrations arrive on the service thread while the test polls this from the main
        // thread.
        std::lock_guard lock(mutex_);
        return items_;
    }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    // QtDBus fills in the trailing QDBusMessage itself; it is no part of the D-Bus signature. It
    // carries the caller's unique name, so a call from ":1.7" with "/StatusNotifierItem" is
    // recorded as ":1.7".
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // An item may name its path instead of its service; then its connection is the service.
        const QString item = service.startsWith('/') ? message.service() : service;
        {
            std::lock_guard lock(mutex_);
            items_ << item;
        }
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    mutable std::mutex mutex_;
    QStringList items_;
};

namespace orvane::ui {
namespace {

using orvane::testing::runUntil;
using ReceiverCase = session::ReceiverSession::Status::Case;
using SenderStatus = session::SenderSession::Status;
using ReceiverStatus = session::ReceiverSession::Status;
using testing::ModelWorld;

// What a panel reads of an item: its tooltip's title and its icon's pixels.
struct ItemView {
    QString toolTip;
    // The bytes of all icon sizes joined in the order sent: enough to tell two readings apart, not
    // to draw from.
    QByteArray pixels;
    // Empty when the property could not be read.
    QString menuPath;
};

// One entry of a com.canonical.dbusmenu layout.
struct MenuEntry {
    // The number an Event call needs to click this entry.
    int id = 0;
    QString label;
    bool separator = false;
    // The dbusmenu protocol leaves out properties that have their default value, so an entry is
    // enabled unless the layout says otherwise.
    bool enabled = true;
};

class DesktopTest : public ::testing::Test {
protected:
    // The stand-ins answer on a thread of their own: Qt asks the watcher with blocking calls from
    // the main thread, and the panel's calls to the item need the main thread's loop running.
    void SetUp() override {
        // A connection of its own to the same bus, not the shared session connection, so that
        // calls to the item cross the bus as they would from another process.
        panel_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address(), "panel"));
        ASSERT_TRUE(panel_->isConnected());
        services_.start();
    }
    void TearDown() override {
        // The objects leave the bus before their thread stops, so no call is sent to a thread that
        // no longer answers. Unregistering a path that a test did not serve does nothing.
        panel_->unregisterObject(platform::qt::DesktopNotifications::path);
        panel_->unregisterObject("/StatusNotifierWatcher");
        // The handle goes before disconnectFromBus(), because a connection closes only when its
        // last QDBusConnection copy is gone.
        panel_.reset();
        QDBusConnection::disconnectFromBus("panel");
        services_.quit();
        services_.wait();
    }

    // A call from the panel, answered while the main loop runs.
    QDBusMessage ask(const QDBusMessage& call) {
        // The call gives up after 5 seconds and the loop after 10, so a silent peer ends as an
        // error reply that the callers can report, not as a wait cut short.
        QDBusPendingCall pending = panel_->asyncCall(call, 5000);
        runUntil([&] { return pending.isFinished(); }, std::chrono::milliseconds(10000));
        return pending.reply();
    }
    static QString address() { return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); }

    void serveNotifications() {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(panel_->registerObject(platform::qt::DesktopNotifications::path, &server_,
                                           QDBusConnection::ExportAllSlots));
        // Registered first: the registration gives the object children, which move with it.
        server_.moveToThread(&services_);
        // The name is claimed last, so whoever sees the service appear finds the object already in
        // place and on its thread.
        ASSERT_TRUE(panel_->registerService(platform::qt::DesktopNotifications::service));
    }
    void serveWatcher() {
        // Clients read the watcher's properties and may listen to its signals, so both are
        // exported along with the slots.
        ASSERT_TRUE(panel_->registerObject("/StatusNotifierWatcher", &watcher_,
                                           QDBusConnection::ExportAllSlots |
                                               QDBusConnection::ExportAllProperties |
                                               QDBusConnection::ExportAllSignals));
        // Same order as for the notifications: register the object, move it, then claim the name.
        watcher_.moveToThread(&services_);
        ASSERT_TRUE(panel_->registerService("org.kde.StatusNotifierWatcher"));
    }

    // Reads one property through the standard Properties interface. A failed read marks the test
    // failed and gives an invalid QVariant. That also holds inside a runUntil condition, where a
    // later good reading does not undo the failure.
    QVariant property(const QString& service, const QString& path, const QString& interface,
                      const QString& name) {
        auto call = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
        call << interface << name;
        const QDBusMessage reply = ask(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            ADD_FAILURE() << name.toStdString() << ": " << reply.errorMessage().toStdString();
            return {};
        }
        // Get wraps its result in a D-Bus variant, which is taken off here so that callers see the
        // value itself.
        return reply.arguments().at(0).value<QDBusVariant>().variant();
    }

    // Three separate calls that run the main loop in between, so the fields may come from slightly
    // different moments. Tests therefore poll for the one field they wait on.
    ItemView readItem(const QString& service) {
        const QString itemInterface = "org.kde.StatusNotifierItem";
        ItemView view;
        const QVariant tip = property(service, "/StatusNotifierItem", itemInterface, "ToolTip");
        // A structure with no registered type arrives as a QDBusArgument to be taken apart by
        // hand. An invalid value fails this test and leaves the tooltip empty.
        if (tip.canConvert<QDBusArgument>()) {
            // (s a(iiay) s s): icon name, icon pixmaps, title, text.
            const auto argument = tip.value<QDBusArgument>();
            QString iconName;
            QString title;
            QString text;
            argument.beginStructure();
            argument >> iconName;
            argument.beginArray();
            // The argument is a stream read in order: the pixmaps have to be consumed, though
            // unused, to reach the title and text behind them.
            while (!argument.atEnd()) {
                int w = 0;
                int h = 0;
                QByteArray bytes;
                argument.beginStructure();
                argument >> w >> h >> bytes;
                argument.endStructure();
            }
            argument.endArray();
            argument >> title >> text;
            argument.endStructure();
            // Text is added after a bar only when there is some, so a test that compares with the
            // bare title also proves the text empty.
            view.toolTip = title + (text.isEmpty() ? QString() : "|" + text);
        }
        const QVariant pixmaps = property(service, "/StatusNotifierItem", itemInterface, "IconPixmap");
        if (pixmaps.canConvert<QDBusArgument>()) {
            // The const matters: QDBusArgument's const beginArray() and beginStructure() read,
            // while the non-const ones write.
            const auto argument = pixmaps.value<QDBusArgument>();
            argument.beginArray();
            while (!argument.atEnd()) {
                int w = 0;
                int h = 0;
                QByteArray bytes;
                argument.beginStructure();
                argument >> w >> h >> bytes;
                argument.endStructure();
                view.pixels += bytes;
            }
            argument.endArray();
        }
        view.menuPath =
            property(service, "/StatusNotifierItem", itemInterface, "Menu").value<QDBusObjectPath>().path();
        return view;
    }

    // Flattens a layout node into the list, parents before children. A node is its id, its
    // properties and an array of variants, each holding a child of the same shape, so the function
    // calls itself for them.
    static void readEntries(const QDBusArgument& argument, std::vector<MenuEntry>& entries, int depth) {
        MenuEntry entry;
        QVariantMap properties;
        argument.beginStructure();
        argument >> entry.id >> properties;
        // Removes the mnemonic mark, so that "&Stop" would compare equal to "Stop".
        entry.label = properties.value("label").toString().remove('&');
        entry.separator = properties.value("type").toString() == "separator";
        entry.enabled = properties.value("enabled", true).toBool();
        const bool visible = properties.value("visible", true).toBool();
        // Depth 0 is the menu's invisible root, not an entry. Hidden entries are left out because
        // a panel would not show them.
        if (depth > 0 && visible) {
            entries.push_back(entry);
        }
        argument.beginArray();
        while (!argument.atEnd()) {
            QDBusVariant child;
            argument >> child;
            // Submenu entries land in the same flat list; depth serves only to recognise the root.
            readEntries(child.variant().value<QDBusArgument>(), entries, depth + 1);
        }
        argument.endArray();
        argument.endStructure();
    }

    std::vector<MenuEntry> readMenu(const QString& service, const QString& path) {
        auto call = QDBusMessage::createMethodCall(service, path, "com.canonical.dbusmenu", "GetLayout");
        // Parent 0 is the root, depth -1 asks for all levels, and the empty list asks for all
        // properties.
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = ask(call);
        std::vector<MenuEntry> entries;
        // A good reply holds the layout's revision and then the layout, hence the two arguments
        // required here and the index 1 below.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
            ADD_FAILURE() << "GetLayout: " << reply.errorMessage().toStdString();
            return entries;
        }
        readEntries(reply.arguments().at(1).value<QDBusArgument>(), entries, 0);
        return entries;
    }

    static QStringList labels(const std::vector<MenuEntry>& entries) {
        QStringList names;
        for (const auto& e : entries) {
            // Separators become "-", so one list comparison checks labels, grouping and order
            // together.
            names << (e.separator ? "-" : e.label);
        }
        return names;
    }

    // Clicks the first entry with this label. The reply shows only that the item took the event;
    // what the click causes is for the caller to await.
    void click(const QString& service, const QString& path, const std::vector<MenuEntry>& entries,
               const QString& label) {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const MenuEntry& e) { return e.label == label; });
        ASSERT_NE(found, entries.end()) << label.toStdString();
        auto call = QDBusMessage::createMethodCall(service, path, "com.canonical.dbusmenu", "Event");
        // The types must add up to the signature of Event: int, string, variant, unsigned int.
        // Hence the explicit QString, the wrapped QDBusVariant and the cast of the timestamp.
        call << found->id << QString("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0)))
             << static_cast<quint32>(0);
        const QDBusMessage reply = ask(call);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    std::unique_ptr<QDBusConnection> panel_;
    QThread services_;
    FakeNotificationServer server_;
    FakeWatcher watcher_;
};

// A display connecting and dropping, on the display laptop: the notice goes to the desktop's
// server, the tray's item (registered with the panel's watcher) says so in its tooltip and its
// icon, and its menu stops the session; the setting switched off leaves the server alone.
TEST_F(DesktopTest, TheTrayAndTheNotificationsFollowADisplayConnectingAndDropping) {
    serveNotifications();
    serveWatcher();
    // Holds only because the watcher is already being served, which is why that comes before the
    // tray is made.
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    ModelWorld world;
    auto& model = world.make();
    platform::qt::DesktopNotifications notifications;
    // ConnectionNotices decides what is news and DesktopNotifications carries it to the bus. The
    // lambda holds a reference, so the carrier is declared first and outlives it.
    ConnectionNotices notices(model, world.defaults, [&](const ConnectionNotices::Notice& n) {
        notifications.notify(n.summary, n.body);
    });
    int shown = 0;
    int quits = 0;
    TrayIcon tray(
        model, [&] { ++shown; }, [&] { ++quits; });

    // Registration is a bus call that ends on the service thread, so it is awaited rather than
    // expected at once.
    ASSERT_TRUE(runUntil([&] { return !watcher_.registeredItems().isEmpty(); }))
        << "the item never registered";
    const QString item = watcher_.registeredItems().front();
    auto view = readItem(item);
    EXPECT_EQ(view.toolTip, "Orvane: no role chosen");
    const QByteArray idle = view.pixels;
    // Without this, an item with no icon would pass the later check that the pixels return to
    // idle, as two empty arrays are equal.
    EXPECT_FALSE(idle.isEmpty());
    // What the panel shows, idle and connected, as it would draw it at 64 pixels.
    std::filesystem::create_directories(ORVANE_SCREENSHOT_DIR);
    // Both drawings are saved for people to look at; the test itself checks only that the saving
    // works.
    for (const bool active : {false, true}) {
        const auto file =
            std::string(ORVANE_SCREENSHOT_DIR) + (active ? "/tray-connected.png" : "/tray-idle.png");
        EXPECT_TRUE(TrayIcon::drawIcon(active).pixmap(64, 64).save(QString::fromStdString(file)));
    }

    model.chooseRole(app::Role::receiver);
    world.reportBridge(ModelWorld::bridgeUp());
    ASSERT_EQ(model.receiver().status().kind(), ReceiverCase::listening);
    EXPECT_TRUE(
        runUntil([&] { return readItem(item).toolTip == "Orvane: Ready — waiting for the other computer"; }));

    world.connectSender();
    ASSERT_TRUE(runUntil([&] { return model.receiver().status().kind() == ReceiverCase::showing; }));
    // While showing, the status text is the peer's name. It is copied now because the drop
    // replaces the status, and the second notice still has to name the peer.
    const QString peer = QString::fromStdString(model.receiver().status().text());
    ASSERT_TRUE(runUntil([&] { return server_.notices().size() == 1; }));
    EXPECT_EQ(server_.notices()[0].application, "Orvane");
    EXPECT_EQ(server_.notices()[0].summary, "Display connected");
    EXPECT_EQ(server_.notices()[0].body, "Showing the display of " + peer);
    // Zero means a new notice that replaces none.
    EXPECT_EQ(server_.notices()[0].replaces, 0u);
    // The hint ties the notice to the application's desktop entry, by its file name without the
    // extension.
    EXPECT_EQ(server_.notices()[0].hints.value("desktop-entry").toString(), "org.orvane.Orvane");
    EXPECT_TRUE(runUntil([&] { return readItem(item).toolTip == "Orvane: Showing " + peer; }));
    EXPECT_TRUE(runUntil([&] { return readItem(item).pixels != idle; }))
        << "the icon does not show the connection";

    world.dropSender();
    ASSERT_TRUE(runUntil([&] { return server_.notices().size() == 2; }));
    EXPECT_EQ(server_.notices()[1].summary, "Display dropped");
    EXPECT_THAT(server_.notices()[1].body.toStdString(),
                ::testing::StartsWith(peer.toStdString() + " is no longer connected: "));
    // It takes the place of the connection's notice.
    EXPECT_EQ(server_.notices()[1].replaces, 101u);
    // The comparison is with the very bytes read at the start, so the icon must return to its
    // first state, not merely change again.
    EXPECT_TRUE(runUntil([&] { return readItem(item).pixels == idle; }));

    // The menu, as the panel shows it and clicks it.
    view = readItem(item);
    ASSERT_FALSE(view.menuPath.isEmpty());
    auto menu = readMenu(item, view.menuPath);
    // "Stop", not "Start": losing the sender leaves the receiver running and ready for the next
    // one.
    EXPECT_EQ(labels(menu), (QStringList{"Show Orvane", "Stop", "-", "Quit Orvane"}));
    click(item, view.menuPath, menu, "Show Orvane");
    EXPECT_TRUE(runUntil([&] { return shown == 1; }));
    click(item, view.menuPath, menu, "Stop");
    EXPECT_TRUE(runUntil([&] { return model.receiver().status().kind() == ReceiverCase::stopped; }));
    EXPECT_TRUE(runUntil([&] { return labels(readMenu(item, view.menuPath)).contains("Start"); }));
    // The menu is read afresh because the earlier list has no entry labelled "Start", and click()
    // would not find one.
    click(item, view.menuPath, readMenu(item, view.menuPath), "Start");
    EXPECT_TRUE(runUntil([&] { return model.receiver().status().kind() == ReceiverCase::listening; }));
    // Uses the list read before the stop, which relies on this entry keeping its id while the one
    // above it changed its label.
    click(item, view.menuPath, menu, "Quit Orvane");
    EXPECT_TRUE(runUntil([&] { return quits == 1; }));
    // The user's stop was no drop.
    EXPECT_EQ(server_.notices().size(), 2u);

    // Switched off in Settings: nothing reaches the server.
    world.defaults.setBoolean(ConnectionNotices::settingKey, false);
    world.connectSender();
    ASSERT_TRUE(runUntil([&] { return model.receiver().status().kind() == ReceiverCase::showing; }));
    world.dropSender();
    ASSERT_TRUE(runUntil([&] { return model.receiver().status().kind() != ReceiverCase::showing; }));
    // Gives queued work a turn before the count is compared; it must still be the two notices from
    // before the switch.
    QCoreApplication::processEvents();
    EXPECT_EQ(server_.notices().size(), 2u);
}

// Without a notification server the first failure is logged and the rest are dropped quietly.
TEST_F(DesktopTest, WithoutANotificationServerTheFirstFailureIsLoggedOnce) {
    // Installed before the notifications object exists, so its log lines are captured from the
    // start.
    auto log = platform::CapturingLogSink::install();
    const auto failures = [&] {
        const auto entries = log->entries();
        return std::count_if(entries.begin(), entries.end(), [](const auto& e) {
            // rfind with position 0 looks only at the beginning, which makes this a prefix test.
            return e.message.rfind("No desktop notifications: ", 0) == 0;
        });
    };
    platform::qt::DesktopNotifications notifications;
    notifications.notify("Display connected", "one");
    notifications.notify("Display dropped", "two");
    EXPECT_TRUE(runUntil([&] { return failures() >= 1; }));
    // The first failure has arrived by now; the extra time lets the second call fail too, so that
    // a second log line would be counted.
    orvane::testing::runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(failures(), 1);
    // Counts attempts, not deliveries: both calls are included although no server took them.
    EXPECT_EQ(notifications.sent(), 2);
    // No server gave an id, so the value stays zero, which as a replaced id means "none".
    EXPECT_EQ(notifications.lastId(), 0u);
}

// Which changes of status are news, on both machines.
TEST(ConnectionNoticesTest, ConnectionsAndDropsButNotTheUsersStops) {
    // A transition and the notice it should give, with nullopt for none. The function under test
    // needs only the two statuses, so neither a bus nor a model is set up.
    struct SenderCase {
        const char* what;
        SenderStatus before, after;
        std::optional<ConnectionNotices::Notice> notice;
    };
    // The part after the colon in a drop's body is the new status's own text: the search line for
    // searching, the error for failed. Going straight from one receiver to another gives a single
    // connected notice and no drop for the first.
    const std::vector<SenderCase> senders{
        {"connects", SenderStatus::connecting("Studio"), SenderStatus::connected("Studio"),
         ConnectionNotices::Notice{"Display connected", "Extending to Studio"}},
        {"drops", SenderStatus::connected("Studio"), SenderStatus::searching(),
         ConnectionNotices::Notice{"Display dropped",
                                   "Studio is no longer connected: Looking for the other computer…"}},
        {"fails", SenderStatus::connected("Studio"), SenderStatus::failed("Connection reset by peer"),
         ConnectionNotices::Notice{"Display dropped",
                                   "Studio is no longer connected: Connection reset by peer"}},
        {"the user stops it", SenderStatus::connected("Studio"), SenderStatus::stopped(), std::nullopt},
        {"searching on", SenderStatus::waitingForCable(), SenderStatus::searching(), std::nullopt},
        {"another receiver", SenderStatus::connected("Studio"), SenderStatus::connected("Desk"),
         ConnectionNotices::Notice{"Display connected", "Extending to Desk"}},
    };
    for (const auto& c : senders) {
        EXPECT_EQ(ConnectionNotices::forSender(c.before, c.after), c.notice) << c.what;
    }
    struct ReceiverCaseRow {
        const char* what;
        ReceiverStatus before, after;
        std::optional<ConnectionNotices::Notice> notice;
    };
    // A paused display still counts as connected: pausing and resuming are no news, but going from
    // paused to waiting for the cable is a drop.
    const std::vector<ReceiverCaseRow> receivers{
        {"shows", ReceiverStatus::listening(), ReceiverStatus::showing("Work"),
         ConnectionNotices::Notice{"Display connected", "Showing the display of Work"}},
        {"pauses", ReceiverStatus::showing("Work"), ReceiverStatus::paused("Work"), std::nullopt},
        {"resumes", ReceiverStatus::paused("Work"), ReceiverStatus::showing("Work"), std::nullopt},
        {"drops", ReceiverStatus::showing("Work"), ReceiverStatus::listening(),
         ConnectionNotices::Notice{"Display dropped",
                                   "Work is no longer connected: Ready — waiting for the other computer"}},
        {"the cable goes while paused", ReceiverStatus::paused("Work"), ReceiverStatus::waitingForCable(),
         ConnectionNotices::Notice{"Display dropped",
                                   "Work is no longer connected: Waiting for a Thunderbolt connection"}},
        {"the user stops it", ReceiverStatus::showing("Work"), ReceiverStatus::stopped(), std::nullopt},
    };
    for (const auto& c : receivers) {
        EXPECT_EQ(ConnectionNotices::forReceiver(c.before, c.after), c.notice) << c.what;
    }
}

// "Start Orvane at login" is the autostart entry: written when switched on, gone when off, a
// valid desktop entry whose Exec starts this program, even from a folder with a space in it.
TEST(AutostartTest, TheSwitchWritesAndRemovesTheEntry) {
    const auto config = fakes::freshFolder("orvane-autostart");
    // Points the autostart entry at the test's folder for the length of the test, so the real one
    // of whoever runs it is left alone. It has to be set before the view looks for the entry.
    fakes::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    platform::MemoryDefaults defaults;
    SettingsView view(defaults);
    const auto entry = config / "autostart" / "org.orvane.Orvane.desktop";
    EXPECT_EQ(Autostart::entryPath(), entry);
    EXPECT_FALSE(view.startAtLogin()->isChecked());

    view.startAtLogin()->click();
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(view.startAtLogin()->isChecked());
    EXPECT_TRUE(view.startAtLoginError().isEmpty());
    const std::string text = fakes::contentsOf(entry);
    // The line breaks on both sides make this match the whole Exec line, with no quotes and no
    // arguments. The test program must therefore sit at a path that needs no quoting.
    EXPECT_NE(text.find("\nExec=" + QCoreApplication::applicationFilePath().toStdString() + "\n"),
              std::string::npos)
        << text;
    // Needs desktop-file-validate on the machine; without it the shell returns a non-zero status
    // and the check fails.
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0) << text;

    // The same click now switches off, and the file itself must go, not just be marked disabled.
    view.startAtLogin()->click();
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(view.startAtLogin()->isChecked());

    // A program whose path needs quoting, and the reserved characters escaped twice over.
    std::string error;
    ASSERT_TRUE(Autostart::set(true, "/opt/My Apps/orvane \"beta\"", error)) << error;
    const std::string quoted = fakes::contentsOf(entry);
    // Quoting puts one backslash before each inner quote, and the escaping of string values in
    // desktop files doubles it. The file thus holds two backslashes before each quote, which this
    // literal has to write as four.
    EXPECT_NE(quoted.find("\nExec=\"/opt/My Apps/orvane \\\\\"beta\\\\\"\"\n"), std::string::npos) << quoted;
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0) << quoted;

    // A folder that cannot be made: the switch says why and stays off.
    ASSERT_TRUE(Autostart::set(false, "", error));
    std::filesystem::remove_all(config / "autostart");
    // A plain file takes the folder's name, so the folder cannot be created, whatever rights the
    // user running the test has.
    std::ofstream(config / "autostart") << "a file where the folder goes\n";
    // A second view, so that the failed attempt starts from a switch that is off and carries no
    // earlier error.
    SettingsView again(defaults);
    again.startAtLogin()->click();
    EXPECT_FALSE(again.startAtLogin()->isChecked());
    EXPECT_FALSE(again.startAtLoginError().isEmpty());
    std::filesystem::remove_all(config);
}

// The notifications switch is the "notifiesConnections" default, on when nothing is stored.
TEST(AutostartTest, TheNotificationsSwitchIsItsDefault) {
    const auto config = fakes::freshFolder("orvane-autostart");
    fakes::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    platform::MemoryDefaults defaults;
    SettingsView view(defaults);
    // Nothing is stored yet. The switch and enabled() must agree on the default, or Settings would
    // show something other than what happens.
    EXPECT_TRUE(view.notifications()->isChecked());
    EXPECT_TRUE(ConnectionNotices::enabled(defaults));
    view.notifications()->click();
    EXPECT_EQ(defaults.boolean(ConnectionNotices::settingKey), false);
    EXPECT_FALSE(ConnectionNotices::enabled(defaults));
    // Written to the store directly, not through the switch, which must follow without the event
    // loop running.
    defaults.setBoolean(ConnectionNotices::settingKey, true);
    EXPECT_TRUE(view.notifications()->isChecked());
    std::filesystem::remove_all(config);
}

// Help › "Orvane User Guide" opens the guide installed beside the program: <prefix>/bin's
// <prefix>/share/doc/orvane, as the package puts it, before the system's copy.
TEST(UserGuideTest, TheGuideBesideTheProgramComesFirst) {
    const auto prefix = fakes::freshFolder("orvane-prefix");
    std::filesystem::create_directories(prefix / "bin");
    // The machine running the test may have the package installed, so the first expectation
    // depends on whether the system's copy exists.
    const bool systemGuide = std::filesystem::exists(UserGuide::systemPath);
    // With no guide beside the program, the search falls back to the system's copy, or to an empty
    // path when there is none.
    EXPECT_EQ(UserGuide::find(prefix / "bin"),
              systemGuide ? std::filesystem::path(UserGuide::systemPath) : std::filesystem::path());
    std::filesystem::create_directories(prefix / "share/doc/orvane");
    std::ofstream(prefix / "share/doc/orvane/user-guide.md") << "# Orvane user's guide\n";
    // The same bin folder now leads to its sibling share folder, even on a machine that has the
    // system's copy.
    EXPECT_EQ(UserGuide::find(prefix / "bin"), prefix / "share/doc/orvane/user-guide.md");
    std::filesystem::remove_all(prefix);
}

} // namespace
} // namespace orvane::ui

#include "DesktopTest.moc"
