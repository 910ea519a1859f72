// A receiver session full screen on a GNOME Wayland session: a private headless mutter with a
// monitor of its own and PipeWire, Qt's Wayland platform, Mesa's EGL, a real sender over loopback
// TCP, and the user's clicks through mutter's remote desktop.

#include "link/PanelGeometry.h"
#include "platform/CapturingLogSink.h"
#include "platform/Log.h"
#include "platform/MemoryDefaults.h"
#include "platform/SerialQueue.h"
#include "platform/qt/QtTestSupport.h"
#include "program/LiveSession.h"
#include "sender/DisplayShape.h"
#include "sender/ScreenCapturer.h"
#include "sender/VirtualDisplay.h"
#include "sender/mutter/HeadlessMutter.h"
#include "sender/mutter/MutterCapturePlatform.h"
#include "sender/mutter/MutterDisplayPlatform.h"
#include "sender/mutter/RemotePointer.h"
#include "session/ReceiverSession.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QImage>
#include <QRasterWindow>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>

namespace orvane::program {
namespace {

using namespace std::chrono_literals;
using orvane::testing::runFor;
using orvane::testing::runUntil;
using sender::mutter::testing::HeadlessMutter;
using sender::mutter::testing::RemotePointer;
using Session = session::ReceiverSession;
using Case = Session::Status::Case;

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

// What GNOME's session manager holds back for its inhibitors: 8 is idleness (no blanking, no lock).
unsigned inhibitedActions() {
    const QString manager = QStringLiteral("org.gnome.SessionManager");
    auto call = QDBusMessage::createMethodCall(manager, QStringLiteral("/org/gnome/SessionManager"),
                                               QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"));
    call << manager << QStringLiteral("InhibitedActions");
    const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(call);
    return reply.isValid() ? reply.value().variant().toUInt() : ~0u;
}
constexpr unsigned idleInhibited = 8;

// With GNOME's session manager behind org.freedesktop.ScreenSaver, as on a GNOME desktop: the
// screen is kept awake while the picture shows, and only then.
TEST(ReceiverWindowsMutterTest, ShownFullScreenWithTheFocusPausedByAnotherWindowAndShownAgainOnAClick) {
    ORVANE_REQUIRE_HEADLESS_GNOME_SHELL();
    HeadlessMutter mutter({.builtInMonitor = "1280x800", .screenSaver = true});
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    int argc = 1;
    char name[] = "tests_program_receiver_mutter";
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
        EXPECT_TRUE(runUntil([] { return (inhibitedActions() & idleInhibited) != 0; }, 20s));

        // Another program's window opens and takes the focus: paused, the picture's window gone.
        const pid_t other = mutter.spawn({"weston-simple-shm"}, "weston-simple-shm");
        ASSERT_TRUE(runUntil([&] { return session.status().kind() == Case::paused; }, 30s))
            << session.status().name();
        EXPECT_TRUE(log->contains(platform::LogCategory::transport, platform::LogLevel::info,
                                  "Paused: another app is active"));
        EXPECT_TRUE(runUntil([&] { return pictureWindow(mainWindow) == nullptr; }, 20s));
        EXPECT_TRUE(runUntil([] { return inhibitedActions() == 0; }, 20s)) << inhibitedActions();

        // The user clicks the main window, away from the other one in the monitor's middle: shown
        // again, full screen and with the focus.
        // mutter moves its pointer's focus on its own time: on a busy machine a click right after
        // the motion can still land where the pointer was (the other window). A user would click
        // again, and so does the test, up to three times.
        RemotePointer pointer(monitor->name().toStdString(), 40, 700);
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            pointer.moveTo(40, 700);
            runFor(300ms);
            pointer.click();
            shown = runUntil([&] { return session.status().kind() == Case::showing; }, 15s);
        }
        ASSERT_TRUE(shown) << session.status().name();
        EXPECT_TRUE(log->contains(platform::LogCategory::transport, platform::LogLevel::info, "Resumed"));
        EXPECT_TRUE(
            runUntil([&] { return coversTheMonitorActive(pictureWindow(mainWindow), monitor); }, 20s));
        EXPECT_TRUE(runUntil([] { return (inhibitedActions() & idleInhibited) != 0; }, 20s));

        session.stop();
        EXPECT_EQ(session.status().kind(), Case::stopped);
        EXPECT_TRUE(runUntil([&] { return pictureWindow(mainWindow) == nullptr; }, 20s));
        EXPECT_TRUE(runUntil([] { return inhibitedActions() == 0; }, 20s));
        mutter.end(other);
    }
    mainWindow.destroy();
    platform::Log::setSink(previousSink);
}

// What mutter shows on the picture's monitor, seen through a screen cast of it: the monitor is a
// virtual one of the session's own (the only one), so that the capture of the sending side can
// record it.
TEST(ReceiverWindowsMutterTest, ThePictureCoversTheMonitorPixelForPixel) {
    ORVANE_REQUIRE_HEADLESS_MUTTER();
    HeadlessMutter mutter({});
    auto displays = std::make_shared<sender::mutter::MutterDisplayPlatform>();
    auto monitor =
        sender::VirtualDisplay::create(displays, link::PanelGeometry{1280, 800, 1, 0, 339, 212, 60},
                                       sender::DisplayShape::fullPanel, [](sender::DisplayTermination) {});
    monitor->applyMode();
    std::mutex mutex;
    std::vector<std::uint32_t> latest; // 0xRRGGBB a pixel
    auto queue = std::make_shared<platform::SerialQueue>(platform::SerialQueue::bundleLabel(".capture"));
    auto capturer = sender::ScreenCapturer::create(
        std::make_shared<sender::mutter::MutterCapturePlatform>(displays), monitor->displayID(), 1280, 800,
        [&](const sender::CapturedFrame& frame) {
            auto& image = *frame.pixelBuffer;
            image.lockForReading();
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.width()) *
                                              static_cast<std::size_t>(image.height()));
            for (int y = 0; y < image.height(); ++y) {
                const auto* row = image.baseAddress() + image.bytesPerRow() * static_cast<std::size_t>(y);
                for (int x = 0; x < image.width(); ++x) {
                    const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
                    pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()) +
                           static_cast<std::size_t>(x)] =
                        (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
                }
            }
            image.unlockForReading();
            std::lock_guard lock(mutex);
            latest = std::move(pixels);
        },
        [](const platform::Error&) {}, queue);
    capturer->start();

    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    int argc = 1;
    char name[] = "tests_program_receiver_mutter";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    ASSERT_TRUE(runUntil(
        [] { return QGuiApplication::primaryScreen()->geometry().size() == QSize(1280, 800); }, 20s));
    platform::MemoryDefaults defaults;
    std::uint16_t port = 0;
    {
        Session session(defaults, livetest::livePlatforms(&port));
        session.start();
        session.setBridge(discovery::BridgeState{"lo", 1, true, {"127.0.0.1"}});
        livetest::LiveSender sender;
        ASSERT_TRUE(sender.connect(port, 1280, 800));
        sender.send(livetest::paint(1280, 800, livetest::gridColour));
        ASSERT_TRUE(runUntil([&] { return session.status().kind() == Case::showing; }, 30s))
            << session.status().name() << " " << session.status().text();
        long differing = -1;
        EXPECT_TRUE(runUntil(
            [&] {
                std::lock_guard lock(mutex);
                if (latest.size() != 1280u * 800u) {
                    return false;
                }
                differing = 0;
                for (int y = 0; y < 800; ++y) {
                    for (int x = 0; x < 1280; ++x) {
                        differing +=
                            latest[static_cast<std::size_t>(y) * 1280 + static_cast<std::size_t>(x)] !=
                            (livetest::gridColour(x, y) & 0xFFFFFF);
                    }
                }
                return differing == 0;
            },
            30s))
            << differing << " pixels differ";
        if (const char* folder = std::getenv("ORVANE_TEST_SCREENSHOTS");
            folder != nullptr && *folder != '\0') {
            std::lock_guard lock(mutex);
            if (latest.size() == 1280u * 800u) {
                QImage picture(reinterpret_cast<const uchar*>(latest.data()), 1280, 800, 1280 * 4,
                               QImage::Format_RGB32);
                picture.save(
                    QString::fromStdString(std::string(folder) + "/mutter-receiver-full-screen.png"));
            }
        }
        session.stop();
    }
    capturer->stop();
}

} // namespace
} // namespace orvane::program
