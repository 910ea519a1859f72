// The windows under a window manager (openbox): what the desktop's hints make of them.

#include "link/PanelGeometry.h"
#include "platform/qt/QtScreens.h"
#include "platform/qt/QtTestSupport.h"
#include "platform/qt/XcbEnvironment.h"
#include "receiver/qt/FullScreenWindow.h"
#include "receiver/qt/WindowTestSupport.h"
#include "receiver/qt/X11WindowProperties.h"
#include "support/DesktopUser.h"

#include <QGuiApplication>
#include <QScreen>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

namespace orvane::receiver::qt {
namespace {

using orvane::testing::runUntil;
using orvane::testing::XcbEnvironment;

// Initialised before main() runs, so the window manager is asked for before any fixture's SetUp()
// looks for it. Nothing reads the variable; it exists for the call.
[[maybe_unused]] const bool managed = XcbEnvironment::withWindowManager("openbox");

// Here the server's answers include the window manager's share: it can put windows into frames,
// change their states and refuse sizes. The tests therefore wait for its result instead of
// checking the window's requests alone.
class WindowManagerTest : public windowtest::WindowTest {
protected:
    void SetUp() override {
        if (!XcbEnvironment::current().hasWindowManager()) {
            // A missing window manager is a failure and not a skip, and the message carries the
            // reason. The return leaves viewer null.
            GTEST_FAIL() << "no window manager: " << XcbEnvironment::current().windowManagerProblem();
        }
        WindowTest::SetUp();
        viewer = XOpenDisplay(XcbEnvironment::current().displayName().c_str());
        ASSERT_NE(viewer, nullptr);
    }
    void TearDown() override {
        // A null viewer means that SetUp() stopped early. The base TearDown() is then left out,
        // since it would use a renderer that was not made.
        if (viewer != nullptr) {
            WindowTest::TearDown();
            XCloseDisplay(viewer);
        }
    }

    unsigned long nativeWindow() const { return static_cast<unsigned long>(surfaceWindow().winId()); }

    // Takes an id because the tests also ask about windows that are not Qt's. A failed query and
    // an unmapped window both give a null rectangle, so isNull() serves as the test for not being
    // on screen.
    QRect placement(unsigned long window) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(viewer, window, &attributes) == 0 || attributes.map_state != IsViewable) {
            return {};
        }
        int x = 0;
        int y = 0;
        Window child = 0;
        // Inside a window manager's frame the attributes' position is relative to that frame, so
        // the origin is translated to the root window.
        XTranslateCoordinates(viewer, window, DefaultRootWindow(viewer), 0, 0, &x, &y, &child);
        return QRect(x, y, attributes.width, attributes.height);
    }

    bool hasStates(const std::vector<std::string>& wanted) {
        const std::vector<std::string> states = surfaceWindow().x11Properties().states();
        // Further states do not matter: a window manager may add its own, and the answer is still
        // true when all the wanted ones are there.
        for (const std::string& state : wanted) {
            if (std::find(states.begin(), states.end(), state) == states.end()) {
                return false;
            }
        }
        return true;
    }

    // Asks the window manager to activate a window, as a pager or task bar does.
    void activate(unsigned long window) { support::activateWindow(viewer, window); }

    std::uint32_t shown(int x, int y) { return support::shownPixel(viewer, nativeWindow(), x, y); }

    Display* viewer = nullptr;
};

TEST_F(WindowManagerTest, FullScreenStateCoversTheBuiltInScreenOnEveryDesktopWithoutDecorations) {
    XcbEnvironment::current().desktop().addMonitor("eDP-1", 1280, 0, 1024, 768);
    platform::qt::QtScreens screens;
    ASSERT_TRUE(runUntil([&] { return screens.screens().size() == 2; }));
    window = windows->makeFullScreenWindow(device, *link::builtInScreen(screens));
    startDriver();
    submitQuadrants(1024, 768);
    window->present();
    ASSERT_TRUE(runUntil([&] { return placement(nativeWindow()) == QRect(1280, 0, 1024, 768); }));
    // The window manager keeps (and owns) the states asked for before mapping.
    EXPECT_TRUE(runUntil([&] {
        return hasStates(
            {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    })) << "states: "
        << ::testing::PrintToString(surfaceWindow().x11Properties().states());
    // On every desktop (openbox says so with the desktop number alone, others add the sticky state).
    EXPECT_EQ(surfaceWindow().x11Properties().cardinals("_NET_WM_DESKTOP"),
              std::vector<std::uint32_t>{0xFFFFFFFF});
    // The four values are the frame's left, right, top and bottom widths; all zero means that no
    // decoration was added.
    EXPECT_EQ(surfaceWindow().x11Properties().cardinals("_NET_FRAME_EXTENTS"),
              (std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_TRUE(runUntil([&] { return surfaceWindow().isActive(); }));
    // The points are the quadrants' centres: 1024 / 4 = 256 and 768 / 4 = 192, then three times
    // each, 768 and 576.
    ASSERT_TRUE(runUntil([&] {
        return shown(256, 192) == windowtest::red && shown(768, 192) == windowtest::green &&
               shown(256, 576) == windowtest::blue && shown(768, 576) == windowtest::white;
    }));
    XcbEnvironment::current().screenshot("window-manager-full-screen");

    window->orderOut();
    ASSERT_TRUE(runUntil([&] { return placement(nativeWindow()).isNull(); }));
    // Shown again, it is full screen again (a window manager clears the states of a hidden window).
    window->present();
    ASSERT_TRUE(runUntil([&] { return placement(nativeWindow()) == QRect(1280, 0, 1024, 768); }))
        << ::testing::PrintToString(placement(nativeWindow()).x()) << ","
        << ::testing::PrintToString(placement(nativeWindow()).y()) << " "
        << ::testing::PrintToString(placement(nativeWindow()).width()) << "x"
        << ::testing::PrintToString(placement(nativeWindow()).height()) << " "
        << ::testing::PrintToString(surfaceWindow().x11Properties().states());
    // Polled, because the window can reach its place before the window manager has written the
    // states back.
    EXPECT_TRUE(runUntil([&] {
        return hasStates({"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_SKIP_TASKBAR"});
    }));
    window.reset();
    XcbEnvironment::current().desktop().deleteMonitor("eDP-1");
}

TEST_F(WindowManagerTest, ActivatingAnotherWindowAndComingBackReachesTheApplicationState) {
    platform::qt::QtScreens screens;
    window = windows->makeFullScreenWindow(device, *screens.mainScreen());
    window->present();
    ASSERT_TRUE(runUntil([&] {
        return surfaceWindow().isActive() && QGuiApplication::applicationState() == Qt::ApplicationActive;
    }));
    // Another program's ordinary window, activated through the window manager.
    const Window other =
        XCreateSimpleWindow(viewer, DefaultRootWindow(viewer), 100, 100, 300, 200, 0, 0, 0x336699);
    XMapWindow(viewer, other);
    XSync(viewer, False);
    // The window manager handles the mapping in its own time; activation is asked for once the
    // window is really on screen.
    ASSERT_TRUE(runUntil([&] { return !placement(other).isNull(); }));
    activate(other);
    // The activated window belongs to the viewer connection and not to Qt, so the application as a
    // whole loses the focus, not just one of its windows.
    ASSERT_TRUE(runUntil([&] { return QGuiApplication::applicationState() == Qt::ApplicationInactive; }));
    activate(nativeWindow());
    ASSERT_TRUE(runUntil([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    // The window was made directly on the shared server and the fixture does not know of it, so
    // the test removes it itself.
    XDestroyWindow(viewer, other);
    XSync(viewer, False);
}

TEST_F(WindowManagerTest, LoopbackWindowIsDecoratedAndKeepsItsAspectRatio) {
    // 432 × 270 is an eighth of 3456 × 2160, which leaves room on the screen for the frame and for
    // the drag below.
    window = windows->makeLoopbackWindow(device, 432, 270, 3456, 2160);
    startDriver();
    submitQuadrants(864, 540);
    window->present();
    ASSERT_TRUE(runUntil([&] { return placement(nativeWindow()).size() == QSize(432, 270); }));
    const std::vector<std::uint32_t> frame = surfaceWindow().x11Properties().cardinals("_NET_FRAME_EXTENTS");
    ASSERT_EQ(frame.size(), 4u);
    EXPECT_GT(frame[2], 0u); // a title bar
    // Centres of the first and last quadrants in whole pixels: 432 / 4 = 108 and 270 / 4 = 67,
    // then 3 × 432 / 4 = 324 and 3 × 270 / 4 = 202.
    ASSERT_TRUE(
        runUntil([&] { return shown(108, 67) == windowtest::red && shown(324, 202) == windowtest::white; }));
    XcbEnvironment::current().screenshot("window-manager-loopback");
    // The user drags the frame's bottom right corner to a square: the window manager keeps the
    // picture's shape.
    const QRect at = placement(nativeWindow());
    // QRect::right() is the last column inside the window, so adding 1 reaches the frame, and half
    // the border's width moves to its middle. With a border of 1 pixel the half is 0 and the point
    // is that one column.
    const int cornerX = at.right() + static_cast<int>(frame[1]) / 2 + 1;
    const int cornerY = at.bottom() + static_cast<int>(frame[3]) / 2 + 1;
    XTestFakeMotionEvent(viewer, -1, cornerX, cornerY, CurrentTime);
    XTestFakeButtonEvent(viewer, 1, True, CurrentTime);
    XSync(viewer, False);
    // The drag goes in small steps with pauses so that the window manager can follow and Qt can
    // handle the resizes. It ends 150 right and 350 down, asking for about 582 × 620, a shape far
    // from 1.6, so the ratio has to be enforced.
    for (int step = 1; step <= 10; ++step) {
        XTestFakeMotionEvent(viewer, -1, cornerX + step * 15, cornerY + step * 35, CurrentTime);
        XSync(viewer, False);
        orvane::testing::runFor(std::chrono::milliseconds(20));
    }
    XTestFakeButtonEvent(viewer, 1, False, CurrentTime);
    XSync(viewer, False);
    ASSERT_TRUE(runUntil([&] {
        const QSize size = placement(nativeWindow()).size();
        // A null placement has the size 0 × 0, which also differs from 432 × 270; the width check
        // keeps it from passing as a resize.
        return size != QSize(432, 270) && size.width() > 0;
    }));
    const QSize size = placement(nativeWindow()).size();
    // Whole pixels cannot always hit 1.6 exactly, hence the tolerance: 582 × 364, for example,
    // gives about 1.599.
    EXPECT_NEAR(static_cast<double>(size.width()) / size.height(), 3456.0 / 2160.0, 0.01)
        << size.width() << "×" << size.height();
}

} // namespace
} // namespace orvane::receiver::qt
