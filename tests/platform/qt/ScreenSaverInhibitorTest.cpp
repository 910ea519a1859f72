/*
 * Plays the inhibitor against a fake screen saver on a bus of the test's own. The fixture opens
 * one connection for the inhibitor, and serve() puts the fake on a second one, so calls and
 * answers really cross the bus and arrive only while the event loop runs. An inhibit() is answered
 * with a cookie, and release() hands that cookie back. The last two tests leave out the service or
 * the bus and look at what is logged.
 */
#include "platform/qt/ScreenSaverInhibitor.h"

#include "fakes/PrivateSessionBus.h"
#include "platform/CapturingLogSink.h"
#include "platform/qt/QtTestSupport.h"

#include <QDBusConnection>
#include <QObject>
#include <gtest/gtest.h>
#include <vector>

// The desktop's screen saver as far as inhibiting goes: it hands out cookies and records calls.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    // One Inhibit call as it arrived, with the cookie given in answer.
    struct Inhibition {
        QString application;
        QString reason;
        quint32 cookie;
    };
    std::vector<Inhibition> inhibitions;
    // Cookies handed back, in order of arrival. They are not matched against the inhibitions, so a
    // cookie released twice would appear twice.
    std::vector<quint32> released;

public slots:
    // The slots are exported under their own names, so the spelling here is the D-Bus method name
    // that callers use.
    quint32 Inhibit(const QString& application, const QString& reason) {
        // Counts up from 1000: the first call gets 1000 and the second 1001, so a release can be
        // traced to its call.
        const quint32 cookie = 1000 + static_cast<quint32>(inhibitions.size());
        inhibitions.push_back(Inhibition{application, reason, cookie});
        return cookie;
    }
    void UnInhibit(quint32 cookie) { released.push_back(cookie); }
};

namespace orvane::platform::qt {
namespace {

using orvane::testing::runFor;
using orvane::testing::runUntil;

const QString reason = QStringLiteral("Showing another computer's display");

class ScreenSaverInhibitorTest : public ::testing::Test {
protected:
    // The application object comes first because the bus connections need it to deliver their
    // messages. A failed assertion here keeps the test body from running.
    void SetUp() override {
        orvane::testing::application();
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        const QString address = QString::fromStdString(bus.address());
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "client"));
        ASSERT_TRUE(client->isConnected());
    }
    // Qt keeps a connection under its name beyond the life of the QDBusConnection object. Without
    // the disconnect the next test would ask for "client" and be given the old connection, to a
    // bus that is gone.
    void TearDown() override {
        client.reset();
        QDBusConnection::disconnectFromBus("client");
        if (serving) {
            serving.reset();
            QDBusConnection::disconnectFromBus("service");
        }
    }

    // Puts the fake service on the bus under the screen saver's name.
    void serve() {
        serving = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "service"));
        ASSERT_TRUE(
            serving->registerObject(ScreenSaverInhibitor::path, &saver, QDBusConnection::ExportAllSlots));
        // The name is claimed last, so whoever finds the service also finds its object.
        ASSERT_TRUE(serving->registerService(ScreenSaverInhibitor::service));
    }

    // Declared before the connections, so it is destroyed after them.
    fakes::PrivateSessionBus bus;
    std::unique_ptr<QDBusConnection> client;
    std::unique_ptr<QDBusConnection> serving;
    FakeScreenSaver saver;
};

TEST_F(ScreenSaverInhibitorTest, InhibitsWithTheReasonAndReleasesTheCookie) {
    serve();
    ScreenSaverInhibitor inhibitor(*client);
    EXPECT_FALSE(inhibitor.inhibited());
    inhibitor.inhibit(reason);
    inhibitor.inhibit(reason); // already asked: no second inhibition
    ASSERT_TRUE(runUntil([&] { return inhibitor.inhibited(); }));
    ASSERT_EQ(saver.inhibitions.size(), 1u);
    EXPECT_EQ(saver.inhibitions[0].application, QStringLiteral("org.orvane.Orvane"));
    EXPECT_EQ(saver.inhibitions[0].reason, reason);
    EXPECT_TRUE(saver.released.empty());

    inhibitor.release();
    // The state changes at once, but the call reaches the fake only when the event loop runs,
    // hence the wait that follows.
    EXPECT_FALSE(inhibitor.inhibited());
    ASSERT_TRUE(runUntil([&] { return !saver.released.empty(); }));
    EXPECT_EQ(saver.released, std::vector<quint32>{saver.inhibitions[0].cookie});

    // A second showing is a new inhibition; the inhibitor going releases it.
    inhibitor.inhibit(reason);
    ASSERT_TRUE(runUntil([&] { return inhibitor.inhibited(); }));
    ASSERT_EQ(saver.inhibitions.size(), 2u);
    inhibitor.release();
    inhibitor.release(); // nothing more to release
    ASSERT_TRUE(runUntil([&] { return saver.released.size() == 2; }));
    // Time for a surplus third release to arrive, which the wait above would have missed.
    runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(saver.released.size(), 2u);
}

TEST_F(ScreenSaverInhibitorTest, ACookieThatArrivesAfterTheReleaseIsReleased) {
    serve();
    {
        ScreenSaverInhibitor inhibitor(*client);
        inhibitor.inhibit(reason);
        inhibitor.release(); // before the service has answered
        EXPECT_FALSE(inhibitor.inhibited());
    }
    {
        ScreenSaverInhibitor inhibitor(*client);
        inhibitor.inhibit(reason);
    } // gone before the answer
    ASSERT_TRUE(runUntil([&] { return saver.released.size() == 2; }));
    ASSERT_EQ(saver.inhibitions.size(), 2u);
    // The first inhibitor released early and the second was destroyed early, yet both cookies come
    // back: an answer is still handled when its inhibitor no longer exists.
    EXPECT_EQ(saver.released,
              (std::vector<quint32>{saver.inhibitions[0].cookie, saver.inhibitions[1].cookie}));
}

// serve() is not called, so the bus itself answers each call with an error.
TEST_F(ScreenSaverInhibitorTest, WithoutAScreenSaverTheFailureIsLoggedOnce) {
    auto log = CapturingLogSink::install();
    ScreenSaverInhibitor inhibitor(*client);
    for (int round = 0; round < 3; ++round) {
        inhibitor.inhibit(reason);
        EXPECT_TRUE(inhibitor.waitingForAnswer());
        // The bus answers that nobody has the name.
        ASSERT_TRUE(runUntil([&] { return !inhibitor.waitingForAnswer(); }));
        EXPECT_FALSE(inhibitor.inhibited());
        inhibitor.release();
    }
    const auto entries = log->entries();
    // Three rounds fail, but only the first leaves an entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, LogCategory::display);
    EXPECT_EQ(entries[0].level, LogLevel::error);
    // rfind from position 0 tests for a prefix. What follows it is left open.
    EXPECT_EQ(entries[0].message.rfind("Could not keep the display awake: ", 0), 0u) << entries[0].message;
}

TEST(ScreenSaverInhibitorWithoutBus, DoesNothingButLog) {
    orvane::testing::application();
    auto log = CapturingLogSink::install();
    QDBusConnection nowhere =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "nowhere");
    ASSERT_FALSE(nowhere.isConnected());
    {
        ScreenSaverInhibitor inhibitor(nowhere);
        inhibitor.inhibit(reason);
        EXPECT_FALSE(inhibitor.inhibited());
        inhibitor.release();
        inhibitor.inhibit(reason);
    }
    QDBusConnection::disconnectFromBus("nowhere");
    // Two inhibit() calls give one entry. It is counted after the inhibitor is gone, so anything
    // logged by its destructor would show too.
    ASSERT_EQ(log->entries().size(), 1u);
    EXPECT_EQ(log->entries()[0].message, "Could not keep the display awake: no session bus");
}

} // namespace
} // namespace orvane::platform::qt

#include "ScreenSaverInhibitorTest.moc"
