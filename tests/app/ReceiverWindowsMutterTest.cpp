// A receiver session full screen on a GNOME Wayland session: a private headless mutter with a
// monitor of its own and PipeWire, Qt's Wayland platform, Mesa's EGL, a real sender over loopback
// TCP, and the user's clicks through mutter's remote desktop.

#include "app/LiveSession.h"
#include "platform/CapturingLogSink.h"
#include "platform/Log.h"
#include "platform/MemoryDefaults.h"
#include "platform/qt/QtTestSupport.h"
#include "sender/mutter/HeadlessMutter.h"
#include "sender/mutter/RemotePointer.h"
#include "session/ReceiverSession.h"

#include <QGuiApplication>
#include <QRasterWindow>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using orvane::testing::runUntil;
using sender::mutter::testing::HeadlessMutter;
using sender::mutter::testing::RemotePointer;
using Session = session::ReceiverSession;
using Case = Session::Status::Case;

bool underCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// The picture's window: the visible one that is not the application's main window.
QWindow* pictureWindow(const QWindow& mainWindow) {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window != &mainWindow) {
            return window;
        }
    }
    return nullptr;
}

// Full screen as mutter has configured it (the whole of the monitor), and the one with the focus.
bool coversTheMonitorActive(const QWindow* window, const QScreen* monitor) {
    return window != nullptr && window->isActive() && window->windowStates().testFlag(Qt::WindowFullScreen) &&
           window->screen() == monitor && window->size() == monitor->geometry().size();
}

TEST(ReceiverWindowsMutterTest, ShownFullScreenWithTheFocusPausedByAnotherWindowAndShownAgainOnAClick) {
    if (const std::string missing = HeadlessMutter::missingPrograms(); !missing.empty()) {
        if (underCI()) {
            FAIL() << "not installed (scripts/install-deps installs them): " << missing;
        }
        GTEST_SKIP() << "not installed (scripts/install-deps installs them): " << missing;
    }
    HeadlessMutter mutter({.builtInMonitor = "1280x800"});
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    int argc = 1;
    char name[] = "tests_app_receiver_mutter";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    QScreen* monitor = QGuiApplication::primaryScreen();
    ASSERT_EQ(monitor->geometry().size(), QSize(1280, 800));

    auto log = std::make_shared<platform::CapturingLogSink>();
    const auto previousSink = platform::Log::setSink(log);
    platform::MemoryDefaults defaults;
    std::uint16_t port = 0;
    // The application's main window, where the user comes back to it; drawn, so that mutter maps
    // it. Shown first, it takes the focus, as a newly opened window does.
    QRasterWindow mainWindow;
    mainWindow.resize(1280, 800);
    mainWindow.show();
    ASSERT_TRUE(runUntil([&] { return mainWindow.isActive(); }, 20s));
    {
        Session session(defaults, livetest::livePlatforms(&port));
        session.start();
        session.setBridge(discovery::BridgeState{"lo", 1, true, {"127.0.0.1"}});
        ASSERT_EQ(session.status().kind(), Case::listening);

        // Put up by the connection, the picture's window is full screen on the monitor and mutter
        // gives it the focus: shown, not waiting paused.
        livetest::LiveSender sender;
        ASSERT_TRUE(sender.connect(port, 1280, 800));
        sender.send(livetest::paint(1280, 800, livetest::gridColour));
        ASSERT_TRUE(runUntil([&] { return session.status().kind() == Case::showing; }, 30s))
            << session.status().name() << " " << session.status().text();
        EXPECT_TRUE(
            runUntil([&] { return coversTheMonitorActive(pictureWindow(mainWindow), monitor); }, 20s));

        // Another program's window opens and takes the focus: paused, the picture's window gone.
        const pid_t other = mutter.spawn({"weston-simple-shm"}, "weston-simple-shm");
        ASSERT_TRUE(runUntil([&] { return session.status().kind() == Case::paused; }, 30s))
            << session.status().name();
        EXPECT_TRUE(log->contains(platform::LogCategory::transport, platform::LogLevel::info,
                                  "Paused: another app is active"));
        EXPECT_TRUE(runUntil([&] { return pictureWindow(mainWindow) == nullptr; }, 20s));

        // The user clicks the main window, away from the other one in the monitor's middle: shown
        // again, full screen and with the focus.
        RemotePointer pointer(monitor->name().toStdString(), 40, 700);
        pointer.click();
        ASSERT_TRUE(runUntil([&] { return session.status().kind() == Case::showing; }, 30s))
            << session.status().name();
        EXPECT_TRUE(log->contains(platform::LogCategory::transport, platform::LogLevel::info, "Resumed"));
        EXPECT_TRUE(
            runUntil([&] { return coversTheMonitorActive(pictureWindow(mainWindow), monitor); }, 20s));

        session.stop();
        EXPECT_EQ(session.status().kind(), Case::stopped);
        EXPECT_TRUE(runUntil([&] { return pictureWindow(mainWindow) == nullptr; }, 20s));
        mutter.end(other);
    }
    mainWindow.destroy();
    platform::Log::setSink(previousSink);
}

} // namespace
} // namespace orvane::app
