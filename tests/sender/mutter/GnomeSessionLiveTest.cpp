// The screen-saver inhibition as a GNOME desktop takes it: org.freedesktop.ScreenSaver from
// gsd-screensaver-proxy in front of GNOME's session manager, both private (HeadlessMutter with
// screenSaver). Skipped with the reason where they are missing, failed instead under CI=true.

#include "platform/qt/ScreenSaverInhibitor.h"
#include "sender/mutter/HeadlessMutter.h"
#include "sender/mutter/QtEventually.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <gtest/gtest.h>

namespace orvane::sender::mutter {
namespace {

using testing::HeadlessMutter;
using testing::qt::eventually;

const QString manager = QStringLiteral("org.gnome.SessionManager");
const QString managerPath = QStringLiteral("/org/gnome/SessionManager");
constexpr unsigned idleInhibited = 8; // GSM_INHIBITOR_FLAG_IDLE

unsigned inhibitedActions(const QDBusConnection& bus) {
    auto call = QDBusMessage::createMethodCall(
        manager, managerPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << manager << QStringLiteral("InhibitedActions");
    const QDBusReply<QDBusVariant> reply = bus.call(call);
    return reply.isValid() ? reply.value().variant().toUInt() : ~0u;
}

// The application ids of the session manager's inhibitors.
QStringList inhibitors(const QDBusConnection& bus) {
    const QDBusReply<QList<QDBusObjectPath>> paths = bus.call(
        QDBusMessage::createMethodCall(manager, managerPath, manager, QStringLiteral("GetInhibitors")));
    QStringList ids;
    for (const auto& path : paths.value()) {
        const QDBusReply<QString> id = bus.call(QDBusMessage::createMethodCall(
            manager, path.path(), QStringLiteral("org.gnome.SessionManager.Inhibitor"),
            QStringLiteral("GetAppId")));
        ids << id.value();
    }
    return ids;
}

// Held, the inhibition keeps GNOME from going idle under the desktop id; released, it is gone; a
// burst of holds and releases (a picture hidden and shown again) leaves nothing behind.
TEST(GnomeSessionLive, TheInhibitionShowsInTheSessionManagerWhileHeld) {
    ORVANE_REQUIRE_HEADLESS_GNOME_SHELL();
    HeadlessMutter session(
        {.builtInMonitor = "", .startMutter = false, .startPipeWire = false, .screenSaver = true});
    int argc = 1;
    char name[] = "inhibit";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QDBusConnection bus = QDBusConnection::connectToBus(
        QString::fromStdString(session.busAddress()), QString::fromStdString(session.runtimeDirectory()));
    ASSERT_TRUE(bus.isConnected());
    EXPECT_EQ(inhibitedActions(bus), 0u);
    platform::qt::ScreenSaverInhibitor inhibitor(bus);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        inhibitor.inhibit(QStringLiteral("Showing another computer's display"));
        ASSERT_TRUE(eventually([&] { return inhibitor.inhibited(); }));
        EXPECT_TRUE(eventually([&] { return (inhibitedActions(bus) & idleInhibited) != 0; }));
        EXPECT_EQ(inhibitors(bus), QStringList{"org.orvane.Orvane"});
        inhibitor.release();
        EXPECT_TRUE(eventually([&] { return inhibitedActions(bus) == 0 && inhibitors(bus).isEmpty(); }))
            << inhibitors(bus).join(", ").toStdString();
    }
    for (int blip = 0; blip < 10; ++blip) {
        inhibitor.inhibit(QStringLiteral("Showing another computer's display"));
        inhibitor.release();
    }
    EXPECT_TRUE(eventually([&] { return !inhibitor.waitingForAnswer(); }));
    EXPECT_TRUE(eventually([&] { return inhibitors(bus).isEmpty(); }))
        << inhibitors(bus).join(", ").toStdString();
    EXPECT_EQ(inhibitedActions(bus), 0u);
}

} // namespace
} // namespace orvane::sender::mutter
