/*
 * Drives real Qt windows on an X server and judges them from outside, as another program would.
 * The tests get a window from the factory, in most cases start a presentation driver and submit a
 * picture, then present the window and read pixels, placement and properties back. The server, Qt
 * and the swap thread work asynchronously, so results are polled with runUntil or eventually
 * before single values are compared. The X server and the application object outlive a single
 * test, which is why monitors, windows and event filters added by a test are taken away again at
 * its end.
 */
#include "fakes/FakeHostClock.h"
#include "link/PanelGeometry.h"
#include "platform/HostTime.h"
#include "platform/qt/QtScreens.h"
#include "platform/qt/QtTestSupport.h"
#include "platform/qt/XcbEnvironment.h"
#include "receiver/RefreshRateRequest.h"
#include "receiver/qt/EglSurfaceView.h"
#include "receiver/qt/FullScreenWindow.h"
#include "receiver/qt/LoopbackWindow.h"
#include "receiver/qt/QtDisplayWindows.h"
#include "receiver/qt/WindowTestSupport.h"
#include "receiver/qt/X11WindowProperties.h"
#include "receiver/x11/PresentRefreshTicks.h"
#include "support/DesktopUser.h"

#include <QGuiApplication>
#include <QScreen>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace orvane::receiver::qt {
namespace {

using orvane::testing::runFor;
using orvane::testing::runUntil;
using orvane::testing::XcbEnvironment;

using windowtest::blue;
using windowtest::green;
using windowtest::red;
using windowtest::white;

// Adds a second X connection to the shared fixture. Reading through viewer instead of Qt's own
// connection shows what the server really holds, not what Qt believes it has sent.
class QtWindowTest : public windowtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        viewer = XOpenDisplay(XcbEnvironment::current().displayName().c_str());
        ASSERT_NE(viewer, nullptr);
    }

    void TearDown() override {
        // The base class stops the driver and destroys the window first; the viewer connection is
        // closed last and has no part in that shutdown.
        WindowTest::TearDown();
        XCloseDisplay(viewer);
    }

    // WindowTest::SetUp() calls this virtual method when it builds the window factory, so the
    // override decides where refresh ticks come from. The base version returns an empty function;
    // here each display and window pair gets its own PresentRefreshTicks.
    X11RefreshTicks refreshTicks() override {
        return [](const std::string& display, unsigned long window) {
            return std::make_unique<x11::PresentRefreshTicks>(display, window);
        };
    }

    // A test must have set window before calling this or the helpers built on it, because
    // surfaceWindow() dereferences it. QWindow::winId() creates the native window if there is none
    // yet, so the call also works before present().
    unsigned long nativeWindow() const { return static_cast<unsigned long>(surfaceWindow().winId()); }
    // What the server shows at (x, y) of the window, as 0xRRGGBB.
    std::uint32_t shown(int x, int y) { return support::shownPixel(viewer, nativeWindow(), x, y); }

    // The window shows the quadrants, filling it (the tests keep the picture's aspect ratio).
    bool showsQuadrants(int width, int height) {
        // The middle of each quadrant is sampled, away from the edges where scaling could mix
        // colours. For 320 × 200 the points are (80, 50), (240, 50), (80, 150) and (240, 150).
        return shown(width / 4, height / 4) == red && shown(3 * width / 4, height / 4) == green &&
               shown(width / 4, 3 * height / 4) == blue && shown(3 * width / 4, 3 * height / 4) == white;
    }

    // The defaults describe a window that is not on screen, so a failed query gives the same
    // answer as a hidden window.
    struct Placement {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool viewable = false;
    };
    Placement placement() {
        XWindowAttributes attributes{};
        Placement result;
        if (XGetWindowAttributes(viewer, nativeWindow(), &attributes) == 0) {
            return result;
        }
        Window child = 0;
        // The position in the attributes is relative to the parent window, so the window's own
        // origin (0, 0) is translated to the root window to get desktop coordinates.
        XTranslateCoordinates(viewer, nativeWindow(), DefaultRootWindow(viewer), 0, 0, &result.x, &result.y,
                              &child);
        result.width = attributes.width;
        result.height = attributes.height;
        // IsViewable needs the window and all its ancestors to be mapped; a mapped window inside
        // an unmapped parent does not count.
        result.viewable = attributes.map_state == IsViewable;
        return result;
    }

    // The pointer's picture as the server shows it: true when every pixel is transparent.
    bool cursorIsBlank() {
        // Without an image the answer is false, so a wait for the blank pointer keeps polling. The
        // image belongs to the caller and is released with XFree below.
        XFixesCursorImage* image = XFixesGetCursorImage(viewer);
        if (image == nullptr) {
            return false;
        }
        bool blank = true;
        for (int i = 0; i < image->width * image->height; ++i) {
            // Pixels are ARGB values held in unsigned longs, with the alpha in bits 24 to 31. One
            // pixel with any alpha there is enough to make the pointer visible.
            if ((image->pixels[i] & 0xFF000000UL) != 0) {
                blank = false;
            }
        }
        XFree(image);
        return blank;
    }

    void pressKey(KeySym key) { support::pressKey(viewer, key); }

    Display* viewer = nullptr;
};

TEST_F(QtWindowTest, TheDeviceSharesQtsDisplayConnection) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    EXPECT_EQ(windows->eglDisplay()->platform(), gl::EglDisplay::Platform::x11);
    // EGL hands back the same display handle for the same platform and native connection, so equal
    // handles show that the device sits on Qt's X connection and not on one of its own.
    EXPECT_EQ(windows->eglDisplay()->handle(),
              eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x11->display(), nullptr));
    EXPECT_EQ(windows->eglDisplay(), windows->eglDisplay()); // made once
}

TEST_F(QtWindowTest, LoopbackWindowIsTitledSizedCentredAndKeepsTheAspectRatio) {
    // A hello of 3456 × 2160 opens 864 × 540 (a quarter) at 3456 : 2160.
    window = windows->makeLoopbackWindow(device, 864, 540, 3456, 2160);
    EXPECT_FALSE(window->isShown());
    window->present();
    ASSERT_TRUE(runUntil([&] { return placement().viewable; }));
    const Placement shownAt = placement();
    EXPECT_EQ(shownAt.width, 864);
    EXPECT_EQ(shownAt.height, 540);
    // The test screen is 1280 × 720, so the centred window starts at (208, 90).
    EXPECT_EQ(shownAt.x, (1280 - 864) / 2);
    EXPECT_EQ(shownAt.y, (720 - 540) / 2);

    char* name = nullptr;
    ASSERT_NE(XFetchName(viewer, nativeWindow(), &name), 0);
    EXPECT_STREQ(name, "Orvane Loopback");
    XFree(name);

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(viewer, nativeWindow(), &hints, &supplied), 0);
    // The aspect fields mean something only when PAspect is set. Equal minimum and maximum leave a
    // window manager one permitted ratio, here 3456 : 2160 = 1.6, the same as 864 : 540.
    EXPECT_NE(hints.flags & PAspect, 0);
    EXPECT_EQ(hints.min_aspect.x, 3456);
    EXPECT_EQ(hints.min_aspect.y, 2160);
    EXPECT_EQ(hints.max_aspect.x, 3456);
    EXPECT_EQ(hints.max_aspect.y, 2160);
    // Ordinary decorations: Qt leaves the window manager's defaults (no borderless hint).
    EXPECT_EQ(surfaceWindow().flags() & Qt::FramelessWindowHint, Qt::WindowFlags{});
}

TEST_F(QtWindowTest, LoopbackWindowShowsThePictureAndSurvivesBeingClosed) {
    window = windows->makeLoopbackWindow(device, 320, 200, 640, 400);
    // The driver draws through window->view(), so the window has to exist first. The 640 × 400
    // picture has the ratio of the 320 × 200 window and therefore fills it without bars.
    startDriver();
    submitQuadrants(640, 400);
    window->present();
    ASSERT_TRUE(runUntil([&] { return showsQuadrants(320, 200); }));
    XcbEnvironment::current().screenshot("loopback-window");

    // The window manager's close button.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = nativeWindow();
    close.xclient.message_type = XInternAtom(viewer, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(viewer, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // With NoEventMask the server delivers the message to the client that created the window, here
    // Qt, which is also how a window manager sends it.
    XSendEvent(viewer, nativeWindow(), False, NoEventMask, &close);
    XSync(viewer, False);
    // Both views have to agree: the window's own record of being shown, and the server's map
    // state.
    ASSERT_TRUE(runUntil([&] { return !window->isShown() && !placement().viewable; }));
    EXPECT_FALSE(surfaceWindow().surfaceView()->hasSurface());

    // The same window comes back with the current picture.
    const unsigned long before = nativeWindow();
    // Nothing is submitted after the close, so the quadrants expected below have to come from the
    // picture the renderer already holds.
    driver->setPaused(true);
    driver->setPaused(false);
    window->present();
    // The same id shows that closing hid the native window and did not destroy it.
    EXPECT_EQ(nativeWindow(), before);
    ASSERT_TRUE(runUntil([&] { return placement().viewable && showsQuadrants(320, 200); }));
}

TEST_F(QtWindowTest, DrawableSizeFollowsTheWindow) {
    window = windows->makeLoopbackWindow(device, 320, 200, 640, 400);
    int resizes = 0;
    window->setOnDrawableResize([&] { resizes += 1; });
    window->present();
    auto view = surfaceWindow().surfaceView();
    ASSERT_TRUE(runUntil([&] { return view->hasSurface(); }));
    EXPECT_EQ(view->drawableWidth(), 320);
    EXPECT_EQ(view->drawableHeight(), 200);
    // A new surface gets a black picture at once.
    ASSERT_TRUE(runUntil([&] { return view->presentedCount() >= 1; }));
    // No driver runs in this test, so the black comes from the view itself. The two points lie
    // near opposite corners of the 320 × 200 window.
    EXPECT_EQ(shown(10, 10), 0x000000u);
    EXPECT_EQ(shown(300, 190), 0x000000u);

    // Showing the window may already have reported resizes, so the check is for growth from this
    // count and not for an exact number.
    const int before = resizes;
    surfaceWindow().resize(400, 250);
    ASSERT_TRUE(runUntil([&] { return view->drawableWidth() == 400 && view->drawableHeight() == 250; }));
    EXPECT_GT(resizes, before);
}

TEST_F(QtWindowTest, FullScreenWindowCoversTheBuiltInScreenWithTheDesktopHints) {
    // A laptop panel to the right of the desktop's first screen.
    XcbEnvironment::current().desktop().addMonitor("eDP-1", 1280, 0, 1024, 768);
    platform::qt::QtScreens screens;
    // Qt learns of the new monitor through X events, so the list reaches two screens only after
    // the event loop has run.
    ASSERT_TRUE(runUntil([&] { return screens.screens().size() == 2; }));
    const auto panel = link::builtInScreen(screens);
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->name, "eDP-1");
    EXPECT_EQ(panel->frameX, 1280);
    EXPECT_EQ(panel->frameY, 0);

    window = windows->makeFullScreenWindow(device, *panel);
    startDriver();
    submitQuadrants(1024, 768);
    window->present();
    ASSERT_TRUE(runUntil([&] { return placement().viewable && showsQuadrants(1024, 768); }));
    XcbEnvironment::current().screenshot("full-screen-window");
    const Placement shownAt = placement();
    EXPECT_EQ(shownAt.x, 1280);
    EXPECT_EQ(shownAt.y, 0);
    EXPECT_EQ(shownAt.width, 1024);
    EXPECT_EQ(shownAt.height, 768);
    EXPECT_EQ(surfaceWindow().screen()->name(), QStringLiteral("eDP-1"));

    const X11WindowProperties properties = surfaceWindow().x11Properties();
    const std::vector<std::string> states = properties.states();
    for (const char* state : {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_STICKY",
                              "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_NE(std::find(states.begin(), states.end(), state), states.end()) << state;
    }
    // 0xFFFFFFFF in _NET_WM_DESKTOP stands for all desktops instead of the number of one.
    EXPECT_EQ(properties.cardinals("_NET_WM_DESKTOP"), std::vector<std::uint32_t>{0xFFFFFFFF});
    // Motif hints: flags with MWM_HINTS_DECORATIONS (2), decorations 0.
    const std::vector<std::uint32_t> motif = properties.cardinals("_MOTIF_WM_HINTS");
    // The values are flags, functions and decorations in that order. The assertion ends the test
    // before motif[2] could be read from a shorter list.
    ASSERT_GE(motif.size(), 3u);
    EXPECT_NE(motif[0] & 2u, 0u);
    EXPECT_EQ(motif[2], 0u);

    window->orderOut();
    EXPECT_FALSE(window->isShown());
    ASSERT_TRUE(runUntil([&] { return !placement().viewable; }));
    // The window goes before its monitor, so it never sits on a screen that has disappeared.
    // Removing the monitor gives later tests the single screen they expect.
    window.reset();
    XcbEnvironment::current().desktop().deleteMonitor("eDP-1");
}

TEST_F(QtWindowTest, FullScreenWindowIsBlackBeforeThePictureAndHidesThePointer) {
    platform::qt::QtScreens screens;
    window = windows->makeFullScreenWindow(device, *screens.mainScreen());
    window->present();
    ASSERT_TRUE(runUntil([&] { return placement().viewable; }));
    EXPECT_EQ(placement().width, 1280);
    EXPECT_EQ(placement().height, 720);
    // The first pixel, the centre and the last pixel: coordinates count from 0, so (1279, 719) is
    // the far corner of 1280 × 720.
    for (auto [x, y] : {std::pair{0, 0}, {640, 360}, {1279, 719}}) {
        EXPECT_EQ(shown(x, y), 0x000000u) << x << "," << y;
    }
    XcbEnvironment::current().desktop().movePointer(600, 300);
    ASSERT_TRUE(runUntil([&] { return cursorIsBlank(); }));

    window->orderOut();
    ASSERT_TRUE(runUntil([&] { return !placement().viewable; }));
    // The new position lies where the full-screen window was, so a visible pointer here shows that
    // the hiding ended with the window.
    XcbEnvironment::current().desktop().movePointer(610, 310);
    ASSERT_TRUE(runUntil([&] { return !cursorIsBlank(); }));
}

TEST_F(QtWindowTest, EscapeInTheFullScreenWindowCallsOnExit) {
    platform::qt::QtScreens screens;
    window = windows->makeFullScreenWindow(device, *screens.mainScreen());
    int exits = 0;
    window->setOnExit([&] { exits += 1; });
    window->present();
    // Key presses go to the window that has the focus; sent earlier, they could miss this one.
    ASSERT_TRUE(runUntil([&] { return surfaceWindow().isActive(); }));
    pressKey(XK_space);
    pressKey(XK_Return);
    pressKey(XK_Escape);
    ASSERT_TRUE(runUntil([&] { return exits == 1; }));
    // The extra time lets a second, unwanted call arrive. Without it the wait above would end at
    // the first exit and a late one would go unseen.
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(exits, 1); // only Escape
}

// The keys that end things elsewhere end them here too: the desktop's close is Escape, and the
// application's Quit shortcut reaches the application as the desktop's quit request.
TEST_F(QtWindowTest, TheDesktopsCloseAndTheQuitShortcutWorkInTheFullScreenWindow) {
    platform::qt::QtScreens screens;
    window = windows->makeFullScreenWindow(device, *screens.mainScreen());
    int exits = 0;
    window->setOnExit([&] { exits += 1; });
    // Counts quit requests and swallows them. A filter on the application object sees the events
    // of other objects too, hence the test of watched; returning true stops the event, so the
    // application is still running for the tests that follow.
    struct QuitWatch : QObject {
        int quits = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
                ++quits;
                return true; // this test's application goes on
            }
            return false;
        }
    } watch;
    QCoreApplication::instance()->installEventFilter(&watch);
    window->present();
    ASSERT_TRUE(runUntil([&] { return surfaceWindow().isActive(); }));
    support::pressKeys(viewer, {XK_Control_L, XK_q});
    ASSERT_TRUE(runUntil([&] { return watch.quits == 1; }));
    // The shortcut must take the application's path alone: a quit that also called the exit
    // callback would already have counted here.
    EXPECT_EQ(exits, 0);
    // The window manager's close (Alt+F4) arrives as a close request.
    surfaceWindow().close();
    ASSERT_TRUE(runUntil([&] { return exits == 1; }));
    EXPECT_FALSE(surfaceWindow().isVisible());
    QCoreApplication::instance()->removeEventFilter(&watch);
}

TEST_F(QtWindowTest, FocusMovingAwayAndBackReachesTheApplicationState) {
    std::vector<Qt::ApplicationState> states;
    // The connection lives as long as this object. It is declared after states and so destroyed
    // before it, which means changes during TearDown cannot write to a vector that is gone.
    QObject context;
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &context,
                     [&](Qt::ApplicationState state) { states.push_back(state); });
    platform::qt::QtScreens screens;
    window = windows->makeFullScreenWindow(device, *screens.mainScreen());
    window->present();
    ASSERT_TRUE(runUntil([&] {
        return surfaceWindow().isActive() && QGuiApplication::applicationState() == Qt::ApplicationActive;
    }));

    // Another program's window takes the focus.
    const unsigned long other =
        XcbEnvironment::current().desktop().createWindow(100, 100, 200, 200, 0x336699);
    // Drops the changes recorded while the window was coming up, so that what follows reflects the
    // loss of focus.
    states.clear();
    XSetInputFocus(viewer, other, RevertToParent, CurrentTime);
    XSync(viewer, False);
    ASSERT_TRUE(runUntil([&] { return QGuiApplication::applicationState() == Qt::ApplicationInactive; }));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), Qt::ApplicationInactive);

    // The server accepts a focus change only to a viewable window, so the full-screen window has
    // to stay shown while the other one has the focus.
    XSetInputFocus(viewer, nativeWindow(), RevertToParent, CurrentTime);
    XSync(viewer, False);
    ASSERT_TRUE(runUntil([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    EXPECT_EQ(states.back(), Qt::ApplicationActive);
    XcbEnvironment::current().desktop().destroyWindow(other);
}

// Fills a drawable with one colour and presents it at a time.
void paint(gl::GlDevice& device, gl::Drawable& drawable, float r, float g, float b, std::uint64_t at) {
    // The binding lasts until the end of the function and makes the GL calls below go to this
    // drawable. A failed assertion leaves just this helper; the calling test carries on.
    auto binding = device.drawingContext().bind(drawable.surface());
    ASSERT_TRUE(binding.ok());
    const auto size = drawable.prepare();
    glViewport(0, 0, size.width, size.height);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    drawable.presentAt(at);
}

// Uses a plain window and no driver, so the swap queue holds nothing but what this test puts
// there. A red picture is shown first, then a green one is held back by a fake clock, and the
// window must stay red until the clock reaches the green one's time.
TEST_F(QtWindowTest, APacedPresentWaitsOnTheSwapThreadNotOnTheRenderThread) {
    QWindow plain;
    plain.setGeometry(100, 100, 320, 200);
    // The fake clock starts at the real time and then stands still until the test sets it, so a
    // slow machine cannot let the target pass early.
    auto clock = std::make_shared<fakes::FakeHostClock>(platform::HostTime::now());
    auto view = EglSurfaceView::create(device, plain, clock);
    plain.show();
    ASSERT_TRUE(runUntil([&] { return view->hasSurface() && view->presentedCount() >= 1; }));
    auto shownIn = [&](int x, int y) {
        // The helper shown() reads the fixture's window, which this test leaves unset, so the
        // pixel is fetched from plain directly. 0xDEAD for a failed read equals neither red nor
        // green and makes the comparison fail.
        XImage* image = XGetImage(viewer, plain.winId(), x, y, 1, 1, AllPlanes, ZPixmap);
        const std::uint32_t pixel =
            image != nullptr ? static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF : 0xDEAD;
        if (image != nullptr) {
            XDestroyImage(image);
        }
        return pixel;
    };
    auto first = view->nextDrawable();
    ASSERT_TRUE(first);
    std::atomic<std::uint64_t> firstShown{0};
    first->addPresentedHandler([&](std::uint64_t time) { firstShown = time; });
    paint(*device, *first, 1, 0, 0, 0);
    first.reset();
    ASSERT_TRUE(gl::gltest::eventually([&] { return firstShown != 0; }));

    auto paced = view->nextDrawable();
    ASSERT_TRUE(paced);
    std::atomic<std::uint64_t> presentedAt{0};
    std::atomic<bool> otherThread{false};
    const auto caller = std::this_thread::get_id();
    paced->addPresentedHandler([&](std::uint64_t time) {
        // Stored before presentedAt on purpose: the test waits for presentedAt to become non-zero,
        // and by then otherThread already holds its answer.
        otherThread = std::this_thread::get_id() != caller;
        presentedAt = time;
    });
    const std::uint64_t target = clock->now() + 60'000'000;
    paint(*device, *paced, 0, 1, 0, target); // returns at once
    paced.reset();
    // One queued swap shows that presentAt() came back while the picture was still waiting for its
    // time.
    EXPECT_EQ(view->queuedSwaps(), 1u);
    // Meanwhile the render thread can draw the next picture.
    EXPECT_TRUE(view->nextDrawable());
    // The clock may move only once the swap thread is waiting for the target. Otherwise the check
    // at target - 1 could pass merely because the thread had not got that far.
    ASSERT_TRUE(gl::gltest::eventually([&] { return clock->hasWaiterFor(target); }));
    clock->set(target - 1);
    runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(presentedAt, 0u);
    EXPECT_EQ(shownIn(160, 100), red);

    // Real time, taken just before the release. A presentation time at or after it shows that the
    // swap happened after the clock was moved.
    const std::uint64_t released = platform::HostTime::now();
    clock->set(target);
    ASSERT_TRUE(gl::gltest::eventually([&] { return presentedAt != 0; }));
    EXPECT_GE(presentedAt.load(), released);
    EXPECT_TRUE(otherThread);
    EXPECT_EQ(view->queuedSwaps(), 0u);
    EXPECT_EQ(shownIn(160, 100), green);

    // Hidden, a picture presented is dropped (its handlers learn 0) and the window stays as it is.
    view->releaseSurface();
    plain.hide();
    auto unseen = view->nextDrawable();
    ASSERT_TRUE(unseen);
    std::atomic<int> dropped{0};
    // Turns the time into 1 for dropped and 2 for shown, so that 0 can still mean that the handler
    // has not run.
    unseen->addPresentedHandler([&](std::uint64_t time) { dropped = time == 0 ? 1 : 2; });
    paint(*device, *unseen, 0, 0, 1, 0);
    unseen.reset();
    ASSERT_TRUE(gl::gltest::eventually([&] { return dropped != 0; }));
    EXPECT_EQ(dropped, 1);
    // plain is a local and ends with this test, so the view is cut loose from it first.
    view->detach();
}

TEST_F(QtWindowTest, RefreshTicksComeFromTheWindowsOutputWhileRequested) {
    platform::qt::QtScreens screens;
    window = windows->makeFullScreenWindow(device, *screens.mainScreen());
    window->present();
    ASSERT_TRUE(runUntil([&] { return placement().viewable; }));
    EXPECT_EQ(window->screenRefreshRate(), surfaceWindow().screen()->refreshRate());
    EXPECT_GT(window->screenRefreshRate(), 0);

    auto ticks = std::make_shared<DisplayTicks>();
    auto request = std::make_unique<RefreshRateRequest>(window->refreshTicks(), ticks);
    ASSERT_TRUE(request->active());
    ASSERT_TRUE(gl::gltest::eventually([&] { return ticks->last() != 0; }));
    const std::uint64_t first = ticks->last();
    // An interval needs two ticks, so a second and later one is awaited before it is read.
    ASSERT_TRUE(gl::gltest::eventually([&] { return ticks->last() > first; }));
    // Xvfb counts frames at about 60 Hz; a loaded machine stretches single intervals.
    EXPECT_GT(ticks->interval(), 4'000'000u);
    // At 60 Hz the interval is about 16'700'000 ns, so the bounds allow a quarter of that up to
    // six times as much.
    EXPECT_LT(ticks->interval(), 100'000'000u);

    request.reset();
    const std::uint64_t stopped = ticks->last();
    // At about 60 Hz, 60 ms would bring three more ticks if the source were still running.
    runFor(std::chrono::milliseconds(60));
    EXPECT_EQ(ticks->last(), stopped);
}

} // namespace
} // namespace orvane::receiver::qt
