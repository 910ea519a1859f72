// A receiver session in the application's windows, live: a private Xvfb with openbox, Qt's xcb
// platform, Mesa's EGL, a real sender over loopback TCP, and the screen saver on a private
// session bus.

#include "fakes/PrivateSessionBus.h"
#include "platform/CapturingLogSink.h"
#include "platform/Log.h"
#include "platform/MemoryDefaults.h"
#include "platform/qt/QtTestSupport.h"
#include "platform/qt/ScreenSaverInhibitor.h"
#include "platform/qt/XcbEnvironment.h"
#include "program/LiveSession.h"
#include "program/ReceiverPipelines.h"
#include "session/ReceiverSession.h"
#include "support/DesktopUser.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QWindow>
#include <gtest/gtest.h>

// Last: Xlib's macros (Status, None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

// The desktop's screen saver as far as inhibiting goes.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    std::vector<QString> reasons;
    int released = 0;
    int held() const { return static_cast<int>(reasons.size()) - released; }

public slots:
    quint32 Inhibit(const QString&, const QString& reason) {
        reasons.push_back(reason);
        return static_cast<quint32>(reasons.size());
    }
    void UnInhibit(quint32) { ++released; }
};

namespace orvane::program {
namespace {

using namespace std::chrono_literals;
using orvane::testing::runUntil;
using orvane::testing::XcbEnvironment;
using Session = session::ReceiverSession;
using Case = Session::Status::Case;
using livetest::blockColour;
using livetest::gridColour;
using livetest::LiveSender;
using livetest::paint;

[[maybe_unused]] const bool managed = XcbEnvironment::withWindowManager("openbox");

// The session bus of the whole test process, its own: the session's default inhibitor takes the
// process's session bus at first use, which comes after this.
fakes::PrivateSessionBus& sessionBus() {
    static fakes::PrivateSessionBus bus;
    return bus;
}

class ReceiverWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XcbEnvironment::current().hasWindowManager()) {
            GTEST_FAIL() << "no window manager: " << XcbEnvironment::current().windowManagerProblem();
        }
        ASSERT_FALSE(sessionBus().address().empty()) << "dbus-daemon did not start";
        viewer = XOpenDisplay(XcbEnvironment::current().displayName().c_str());
        ASSERT_NE(viewer, nullptr);
        previousSink = platform::Log::setSink(log);

        Session::Platforms platforms = livetest::livePlatforms(&port);
        // The screens, activation, screen-saver inhibition and timers are the session's own.
        session = std::make_unique<Session>(defaults, std::move(platforms));
    }

    void TearDown() override {
        session.reset();
        if (previousSink) {
            platform::Log::setSink(previousSink);
        }
        if (viewer != nullptr) {
            XCloseDisplay(viewer);
        }
    }

    // The one window the session shows.
    QWindow* shownWindow() const {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && window != &mainWindow) {
                return window;
            }
        }
        return nullptr;
    }
    unsigned long nativeWindow() const {
        QWindow* window = shownWindow();
        return window != nullptr ? static_cast<unsigned long>(window->winId()) : 0;
    }

    // The window's picture as the X server has it, 0xRRGGBB a pixel; empty when it is not shown.
    std::vector<std::uint32_t> picture(int& width, int& height) {
        const unsigned long window = nativeWindow();
        XWindowAttributes attributes{};
        if (window == 0 || XGetWindowAttributes(viewer, window, &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            return {};
        }
        width = attributes.width;
        height = attributes.height;
        XImage* image = XGetImage(viewer, window, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) {
            return {};
        }
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x)] =
                    static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
            }
        }
        XDestroyImage(image);
        return pixels;
    }

    // Pixels of the window that differ from what the sender's picture has there (at the scale
    // given); -1 when the window is not shown at the expected size.
    long differences(int expectedWidth, int expectedHeight, int scale,
                     const std::function<std::uint32_t(int x, int y)>& sent, bool blockMiddlesOnly) {
        int width = 0;
        int height = 0;
        const std::vector<std::uint32_t> shown = picture(width, height);
        if (shown.empty() || width != expectedWidth || height != expectedHeight) {
            return -1;
        }
        long differing = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int block = 80 / scale;
                if (blockMiddlesOnly && (x % block != block / 2 || y % block != block / 2)) {
                    continue;
                }
                const std::uint32_t wanted = sent(x * scale, y * scale) & 0xFFFFFF;
                if (shown[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x)] != wanted) {
                    ++differing;
                }
            }
        }
        return differing;
    }

    bool statusIs(Case kind) const { return session->status().kind() == kind; }

    // Asks the window manager to activate a window, as a task bar does.
    void activate(unsigned long window) { support::activateWindow(viewer, window); }

    bool viewable(unsigned long window) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(viewer, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    void pressKey(KeySym key) { support::pressKey(viewer, key); }

    bool logged(const std::string& line) const {
        return log->contains(platform::LogCategory::transport, platform::LogLevel::info, line);
    }

    Display* viewer = nullptr;
    platform::MemoryDefaults defaults;
    std::shared_ptr<platform::CapturingLogSink> log = std::make_shared<platform::CapturingLogSink>();
    std::shared_ptr<platform::LogSink> previousSink;
    std::uint16_t port = 0;
    // Where the user comes back to the application, as to its main window.
    QWindow mainWindow;
    std::unique_ptr<Session> session;
};

TEST_F(ReceiverWindowsTest, ASenderIsShownFullScreenPausedWhileAnotherWindowIsActiveAndEscapeStops) {
    // The desktop's screen saver on the session bus.
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(sessionBus().address()),
                                                            QStringLiteral("screen saver"));
    FakeScreenSaver saver;
    ASSERT_TRUE(service.registerObject(platform::qt::ScreenSaverInhibitor::path, &saver,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(platform::qt::ScreenSaverInhibitor::service));

    session->start();
    session->setBridge(discovery::BridgeState{"lo", 1, true, {"127.0.0.1"}});
    ASSERT_TRUE(statusIs(Case::listening)) << session->status().name() << " " << session->status().text();

    // A picture of Xvfb's size, shown one to one.
    const auto pattern = gridColour;
    auto sent = paint(1280, 720, gridColour);
    LiveSender sender;
    ASSERT_TRUE(sender.connect(port, 1280, 720));
    sender.send(sent);
    ASSERT_TRUE(runUntil([&] { return statusIs(Case::showing); }, 30s))
        << session->status().name() << " " << session->status().text();
    const std::string peer = session->status().text();
    EXPECT_EQ(peer.rfind("127.0.0.1:", 0), 0u) << peer;
    long wrong = -1;
    ASSERT_TRUE(runUntil([&] { return (wrong = differences(1280, 720, 1, pattern, false)) == 0; }, 30s))
        << wrong << " pixels differ";
    XcbEnvironment::current().screenshot("receiver-session-full-screen");
    EXPECT_TRUE(runUntil([&] { return saver.held() == 1; }, 20s));
    EXPECT_EQ(saver.reasons, std::vector<QString>{QStringLiteral("Showing another computer's display")});
    // "fixedRefreshRate" is on by default: the window's output's refreshes (the Present extension's)
    // feed the renderer while it is shown.
    EXPECT_TRUE(session->holdsRefreshRate());

    // Another program's window, activated through the window manager: paused, the window gone.
    const unsigned long shown = nativeWindow();
    const Window other =
        XCreateSimpleWindow(viewer, DefaultRootWindow(viewer), 100, 100, 300, 200, 0, 0, 0x336699);
    XMapWindow(viewer, other);
    XSync(viewer, False);
    ASSERT_TRUE(runUntil([&] { return viewable(other); }, 20s));
    activate(other);
    ASSERT_TRUE(runUntil([&] { return statusIs(Case::paused); }, 20s)) << session->status().name();
    EXPECT_EQ(session->status().text(), peer);
    EXPECT_TRUE(logged("Paused: another app is active"));
    EXPECT_TRUE(runUntil([&] { return !viewable(shown); }, 20s));
    EXPECT_TRUE(session->hasConnection());
    EXPECT_FALSE(session->holdsRefreshRate());
    EXPECT_TRUE(runUntil([&] { return saver.held() == 0; }, 20s));

    // Back to the application (its main window, here a plain one): shown again with the current
    // picture at once.
    mainWindow.setGeometry(200, 200, 200, 100);
    mainWindow.show();
    ASSERT_TRUE(runUntil([&] { return viewable(static_cast<unsigned long>(mainWindow.winId())); }, 20s));
    activate(static_cast<unsigned long>(mainWindow.winId()));
    ASSERT_TRUE(runUntil([&] { return statusIs(Case::showing); }, 20s)) << session->status().name();
    EXPECT_TRUE(logged("Resumed"));
    ASSERT_TRUE(runUntil([&] { return (wrong = differences(1280, 720, 1, pattern, false)) == 0; }, 30s))
        << wrong << " pixels differ";
    EXPECT_TRUE(runUntil([&] { return saver.held() == 1; }, 20s));

    // Escape in the window stops the session, not only the connection.
    ASSERT_TRUE(runUntil([&] { return shownWindow() != nullptr && shownWindow()->isActive(); }, 20s));
    pressKey(XK_Escape);
    ASSERT_TRUE(runUntil([&] { return statusIs(Case::stopped); }, 20s)) << session->status().name();
    EXPECT_FALSE(session->hasConnection());
    EXPECT_FALSE(session->isListening());
    EXPECT_TRUE(runUntil([&] { return shownWindow() == nullptr && saver.held() == 0; }, 20s));

    XDestroyWindow(viewer, other);
    XSync(viewer, False);
    service.unregisterService(platform::qt::ScreenSaverInhibitor::service);
    QDBusConnection::disconnectFromBus(QStringLiteral("screen saver"));
}

TEST_F(ReceiverWindowsTest, TheLoopbackTestShowsTheSenderInAQuarterSizeWindow) {
    session->startLoopback();
    ASSERT_TRUE(statusIs(Case::listening));
    auto sent = paint(1280, 720, blockColour);
    LiveSender sender;
    ASSERT_TRUE(sender.connect(port, 1280, 720));
    sender.send(sent);
    ASSERT_TRUE(runUntil([&] { return statusIs(Case::showing); }, 30s)) << session->status().name();
    ASSERT_NE(shownWindow(), nullptr);
    EXPECT_EQ(shownWindow()->title().toStdString(), Session::loopbackTitle);
    long wrong = -1;
    ASSERT_TRUE(runUntil([&] { return (wrong = differences(320, 180, 4, blockColour, true)) == 0; }, 30s))
        << wrong << " block middles differ";
    XcbEnvironment::current().screenshot("receiver-session-loopback");

    session->stop();
    EXPECT_TRUE(statusIs(Case::stopped));
    EXPECT_TRUE(runUntil([&] { return shownWindow() == nullptr; }, 20s));
}

} // namespace
} // namespace orvane::program

#include "ReceiverWindowsTest.moc"
