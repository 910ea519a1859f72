/*
 * Shows the full-screen window on a Wayland compositor and checks both the picture and its timing.
 * Pictures go from the renderer through the driver to the window's view, and the compositor's
 * feedback comes back as presentation times and refresh ticks. What is on screen is read from
 * screenshots of the compositor's output. The tests need the driver to be paused before the window
 * is hidden and resumed before it is shown again.
 */
#include "platform/HostTime.h"
#include "platform/qt/QtScreens.h"
#include "platform/qt/QtTestSupport.h"
#include "platform/qt/WaylandEnvironment.h"
#include "receiver/RefreshRateRequest.h"
#include "receiver/qt/EglSurfaceView.h"
#include "receiver/qt/FullScreenWindow.h"
#include "receiver/qt/WindowTestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace orvane::receiver::qt {
namespace {

using orvane::testing::runFor;
using orvane::testing::runUntil;
using orvane::testing::WaylandEnvironment;
using windowtest::blue;
using windowtest::green;
using windowtest::red;
using windowtest::white;

// Unlike the X11 fixture it has no second connection to look through, so the tests rely on the
// view's own counters and on compositor screenshots.
class WaylandWindowTest : public windowtest::WindowTest {
protected:
    void SetUp() override {
        ORVANE_REQUIRE_WAYLAND();
        WindowTest::SetUp();
    }
    void TearDown() override {
        // When SetUp() ends before the base class has made the renderer, it is still null here,
        // and the base TearDown() would call shutdown() on it.
        if (renderer) {
            WindowTest::TearDown();
        }
    }

    // The compositor's picture shows the quadrants over the output (the full-screen window).
    static bool screenShowsQuadrants(const QImage& screen) {
        const int w = screen.width();
        const int h = screen.height();
        // QImage::pixel() returns 0xAARRGGBB; the mask removes the alpha so that the value can be
        // compared with the plain colours.
        auto at = [&](int x, int y) { return screen.pixel(x, y) & 0xFFFFFFU; };
        // The null check comes first so that an empty screenshot gives false without a pixel being
        // read.
        return !screen.isNull() && at(w / 4, h / 4) == red && at(3 * w / 4, h / 4) == green &&
               at(w / 4, 3 * h / 4) == blue && at(3 * w / 4, 3 * h / 4) == white;
    }
};

TEST_F(WaylandWindowTest, TheDeviceIsOnQtsWaylandConnection) {
    EXPECT_EQ(windows->eglDisplay()->platform(), gl::EglDisplay::Platform::wayland);
    EXPECT_EQ(windows->eglDisplay(), windows->eglDisplay());
}

TEST_F(WaylandWindowTest, FullScreenWindowShowsThePictureWithPresentationFeedback) {
    platform::qt::QtScreens screens;
    window = windows->makeFullScreenWindow(device, *screens.mainScreen());
    auto view = surfaceWindow().surfaceView();
    EXPECT_TRUE(view->hasPresentationFeedback());
    startDriver();
    submitQuadrants(1280, 720);
    // Taken before the window is presented. Together with the current time read afterwards it
    // brackets the compositor's timestamp, which shows that both use the same clock.
    const std::uint64_t start = platform::HostTime::now();
    window->present();
    ASSERT_TRUE(runUntil([&] {
        // Two presentations are required because the first may be the black picture that a new
        // surface starts with.
        return view->drawableWidth() == WaylandEnvironment::outputWidth &&
               view->drawableHeight() == WaylandEnvironment::outputHeight && view->presentedCount() >= 2;
    }));
    EXPECT_TRUE(surfaceWindow().windowStates() & Qt::WindowFullScreen);
    // The compositor's own times of the pictures reaching its output, on the host clock.
    const std::uint64_t presented = view->lastPresentedTime();
    EXPECT_GT(presented, start);
    EXPECT_LE(presented, platform::HostTime::now());
    QImage shown;
    // The screenshot is taken afresh on each poll, since the compositor's output can lag behind
    // the count of presented pictures.
    ASSERT_TRUE(runUntil([&] {
        shown = WaylandEnvironment::current().screenshot("wayland-full-screen-window");
        return screenShowsQuadrants(shown);
    }));
}

TEST_F(WaylandWindowTest, RefreshTicksComeFromThePresentationFeedbackWhileRequested) {
    platform::qt::QtScreens screens;
    window = windows->makeFullScreenWindow(device, *screens.mainScreen());
    startDriver();
    submitQuadrants(640, 360);
    window->present();
    auto view = surfaceWindow().surfaceView();
    ASSERT_TRUE(runUntil([&] { return view->presentedCount() >= 1; }));

    auto ticks = std::make_shared<DisplayTicks>();
    auto request = std::make_unique<RefreshRateRequest>(window->refreshTicks(), ticks);
    ASSERT_TRUE(request->active());
    // Each picture's feedback is a tick: the keep-alive draws bring them while nothing arrives.
    ASSERT_TRUE(runUntil([&] { return ticks->last() != 0; }));
    const std::uint64_t first = ticks->last();
    // The interval is the gap between ticks, so a second one is needed. The check below accepts
    // 16'666'667 ns plus or minus 5 %, roughly 15.8 to 17.5 million.
    ASSERT_TRUE(runUntil([&] { return ticks->last() > first; }));
    // The headless output refreshes at 60 Hz and says so.
    EXPECT_NEAR(static_cast<double>(ticks->interval()), 1e9 / 60, 1e9 / 60 * 0.05);

    // Destroying the request ends the ticks while the driver goes on drawing, so an unchanged last
    // tick cannot be put down to a lack of pictures.
    request.reset();
    const std::uint64_t stopped = ticks->last();
    runFor(std::chrono::milliseconds(600)); // two keep-alive pictures at least
    EXPECT_EQ(ticks->last(), stopped);
}

TEST_F(WaylandWindowTest, TheSurfaceIsMadeAgainEachTimeTheWindowIsShown) {
    platform::qt::QtScreens screens;
    window = windows->makeFullScreenWindow(device, *screens.mainScreen());
    auto view = surfaceWindow().surfaceView();
    startDriver();
    submitQuadrants(640, 360);
    // The same window and view go through all three rounds, so anything left over from one showing
    // would upset the next.
    for (int showing = 0; showing < 3; ++showing) {
        SCOPED_TRACE(showing);
        // Undoes the pause at the end of the previous round; in the first round the driver has not
        // been paused yet.
        driver->setPaused(false);
        window->present();
        const std::uint64_t before = view->presentedCount();
        // At least two more pictures than before are needed: from a count of 5 the wait ends at 7.
        ASSERT_TRUE(runUntil([&] { return view->hasSurface() && view->presentedCount() > before + 1; }));
        // As the session hides: the driver first, then the window.
        driver->setPaused(true);
        window->orderOut();
        // Checked without polling, because orderOut() has to give up the surface before it
        // returns.
        EXPECT_FALSE(view->hasSurface());
        EXPECT_FALSE(window->isShown());
        // Lets the events caused by hiding be handled while the window is down, before the next
        // round shows it again.
        runFor(std::chrono::milliseconds(50));
    }
}

} // namespace
} // namespace orvane::receiver::qt
