/*
 * Drives a real X window on a test server and judges it from outside: a second X connection reads
 * pixels back, resizes the window and sends it events. Pictures reach the window either through
 * the FrameRenderer, which draws submitted slots onto the window's drawables, or by a plain GL
 * clear on a drawable. Resizes, exits and presented times arrive through callbacks that write
 * atomics, which the tests poll with eventually. Swaps with a target time wait on a fake clock, so
 * a test decides when they may happen.
 */
#include "receiver/x11/WindowDrawableSource.h"

#include "fakes/FakeHostClock.h"
#include "receiver/gl/GlTestDisplay.h"
#include "receiver/gl/GlTestSupport.h"
#include "receiver/gl/RendererError.h"
#include "receiver/x11/PresentRefreshTicks.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <atomic>
#include <gtest/gtest.h>

namespace orvane::receiver::x11 {
namespace {

using fakes::eventually;
using gl::gltest::paintFrame;
using platform::HostTime;

class WindowDrawableSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
        device = gl::GlDevice::create(gl::EglDisplay::x11(server.name()));
        renderer = gl::FrameRenderer::create(stats, device);
        window = std::make_shared<WindowDrawableSource>(device, 320, 200, "Orvane test", clock);
        window->setOnDrawableResize([this] { resizes += 1; });
        window->setOnExit([this] { exits += 1; });
        // A connection of its own, so that the tests see what the server holds rather than what
        // the window's own client believes.
        viewer = XOpenDisplay(server.name().c_str());
        ASSERT_NE(viewer, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp stopped at a failed assertion, so the viewer
        // may never have been opened.
        if (viewer != nullptr) {
            XCloseDisplay(viewer);
        }
    }

    // What the server shows in the window, as 0xRRGGBB.
    std::uint32_t shown(int x, int y) {
        XImage* image = XGetImage(viewer, window->window(), x, y, 1, 1, AllPlanes, ZPixmap);
        // No colour expected in these tests equals 0x00DEAD, so a failed read fails the comparison
        // instead of passing as black.
        if (image == nullptr) {
            return 0xDEAD;
        }
        // A pixel of a deeper visual can carry bits above the colour: 0xFFFF0000 becomes 0xFF0000
        // here.
        const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    // Submits a frame that is red on the left and blue on the right. The right part takes the odd
    // column: a width of 5 splits into 2 and 3. A failed assertion in here leaves only this
    // helper, not the test that called it.
    void submitHalves(int width, int height) {
        FrameSlotRef slot = renderer->acquireSlot();
        ASSERT_TRUE(slot);
        renderer->submit(paintFrame(*renderer, slot, ++frameID,
                                    {{0, 0, width / 2, height, 0xFF0000, {}},
                                     {width / 2, 0, width - width / 2, height, 0x0000FF, {}}}));
    }

    // Declared first and so destroyed last: the window and the device below still have their X
    // server while they are taken down.
    gl::gltest::GlTestDisplay server;
    // Paced swaps wait for this clock; it stands still unless a test moves it.
    std::shared_ptr<fakes::FakeHostClock> clock = std::make_shared<fakes::FakeHostClock>(HostTime::now());
    std::shared_ptr<measurement::ReceiverStats> stats = std::make_shared<measurement::ReceiverStats>();
    std::shared_ptr<gl::GlDevice> device;
    std::shared_ptr<gl::FrameRenderer> renderer;
    std::shared_ptr<WindowDrawableSource> window;
    Display* viewer = nullptr;
    std::atomic<int> resizes{0};
    std::atomic<int> exits{0};
    std::uint64_t frameID = 0;
};

TEST_F(WindowDrawableSourceTest, ShowsTheScaledPictureAndFollowsResizes) {
    renderer->configure(160, 100);
    submitHalves(160, 100);
    const auto outcome = gl::gltest::drawAndWait(*renderer, *window);
    ASSERT_EQ(outcome.result, std::optional<std::uint64_t>(0));
    ASSERT_TRUE(outcome.presentedCalled);
    XSync(viewer, False);
    // Scale 2 fills the 320 × 200 window.
    EXPECT_EQ(shown(5, 5), 0xFF0000u);
    // The red half is 80 columns wide in the picture and 160 in the window, so x = 150 is still
    // red and x = 170 is blue. An unscaled picture would not reach these points.
    EXPECT_EQ(shown(150, 195), 0xFF0000u);
    EXPECT_EQ(shown(170, 5), 0x0000FFu);
    EXPECT_EQ(shown(315, 195), 0x0000FFu);

    // Counted before the request, so that a resize already reported earlier is not taken for this
    // one.
    const int before = resizes;
    XResizeWindow(viewer, window->window(), 320, 300);
    XSync(viewer, False);
    ASSERT_TRUE(eventually([&] { return resizes > before && window->height() == 300; }));
    // No new frame is submitted after the resize, so the redraw has to be asked for to lay the
    // same picture out again.
    renderer->requestRedraw();
    ASSERT_TRUE(gl::gltest::drawAndWait(*renderer, *window).presentedCalled);
    XSync(viewer, False);
    // Still scale 2 (limited by the width): 320 × 200 resting on the bottom edge.
    EXPECT_EQ(shown(5, 50), 0x000000u);
    // The width allows 320 / 160 = 2 and the height 300 / 100 = 3; the smaller wins. That leaves
    // 300 - 200 = 100 black rows on top, so row 99 is the last black one and row 100 the first of
    // the picture.
    EXPECT_EQ(shown(5, 99), 0x000000u);
    EXPECT_EQ(shown(5, 100), 0xFF0000u);
    EXPECT_EQ(shown(315, 299), 0x0000FFu);
}

// Every picture of the window's ring is brought up to date by drawing only what changed since it
// was last shown; what reaches the window is the whole current picture.
TEST_F(WindowDrawableSourceTest, SmallUpdatesThroughTheRingShowTheWholeCurrentPicture) {
    // Picture and window have the same size, so the squares' coordinates are window coordinates as
    // well.
    renderer->configure(320, 200);
    submitHalves(320, 200);
    ASSERT_TRUE(gl::gltest::drawAndWait(*renderer, *window).presentedCalled);
    struct Square {
        int x;
        int y;
        std::uint32_t colour;
    };
    // The squares neither overlap nor cover the two points checked at the end; a new one must keep
    // to that, or a later square would hide an earlier one's colour.
    const Square squares[] = {{10, 10, 0x00FF00},   {200, 30, 0xFFFF00}, {40, 150, 0x00FFFF},
                              {250, 120, 0xFF00FF}, {120, 80, 0xFFFFFF}, {300, 180, 0x808080}};
    int partial = 0;
    for (const Square& square : squares) {
        FrameSlotRef slot = renderer->acquireSlot();
        ASSERT_TRUE(slot);
        // Each of these frames paints a single 12 × 12 square, so the halves and the earlier
        // squares must survive from previous frames.
        renderer->submit(
            paintFrame(*renderer, slot, ++frameID, {{square.x, square.y, 12, 12, square.colour, {}}}));
        auto drawable = std::make_shared<gl::gltest::RecordingDrawable>(window->nextDrawable(), false);
        // As with EGL's buffer age, 0 stands for undefined content; only a higher age lets a
        // drawable be updated in part.
        partial += drawable->age() > 0 ? 1 : 0;
        ASSERT_TRUE(gl::gltest::drawAndWait(*renderer, drawable).presentedCalled);
    }
    // Without this the test would also pass if every drawable came with undefined content and was
    // drawn in full. The first ones from the ring may well have age 0, hence two of six and not
    // all.
    EXPECT_GE(partial, 2);
    XSync(viewer, False);
    for (const Square& square : squares) {
        EXPECT_EQ(shown(square.x + 6, square.y + 6), square.colour) << square.x << "," << square.y;
    }
    // Untouched parts of both halves.
    EXPECT_EQ(shown(100, 60), 0xFF0000u);
    EXPECT_EQ(shown(230, 190), 0x0000FFu);
}

TEST_F(WindowDrawableSourceTest, EscapeAndTheWindowManagersCloseAskToExit) {
    XEvent key{};
    key.xkey.type = KeyPress;
    key.xkey.display = viewer;
    key.xkey.window = window->window();
    key.xkey.root = DefaultRootWindow(viewer);
    // Key events carry keycodes, not symbols, so the code is looked up in the server's current
    // keyboard mapping.
    key.xkey.keycode = XKeysymToKeycode(viewer, XK_Escape);
    key.xkey.same_screen = True;
    XSendEvent(viewer, window->window(), True, KeyPressMask, &key);
    // XSendEvent only queues the request in Xlib's buffer, and the polling below makes no X call
    // that would send it.
    XFlush(viewer);
    ASSERT_TRUE(eventually([&] { return exits == 1; }));

    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window->window();
    close.xclient.message_type = XInternAtom(viewer, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(viewer, "WM_DELETE_WINDOW", False));
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever that client has selected. This is how window managers send
    // WM_DELETE_WINDOW.
    XSendEvent(viewer, window->window(), False, NoEventMask, &close);
    XFlush(viewer);
    ASSERT_TRUE(eventually([&] { return exits == 2; }));
    // Other keys do nothing.
    key.xkey.keycode = XKeysymToKeycode(viewer, XK_space);
    XSendEvent(viewer, window->window(), True, KeyPressMask, &key);
    XSync(viewer, False);
    // An exit that must not happen gives nothing to wait for, so a wrong one gets 100 ms to show
    // up after the server has handled the key.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(exits, 2);
}

// Fills a drawable of the window with one colour and presents it at a time.
void paint(gl::GlDevice& device, gl::Drawable& drawable, float r, float g, float b, std::uint64_t at) {
    // The binding lives until the end of the function, so the surface stays current through the
    // clear and the present.
    auto binding = device.drawingContext().bind(drawable.surface());
    ASSERT_TRUE(binding.ok());
    const auto size = drawable.prepare();
    EXPECT_EQ(size.width, 320);
    EXPECT_EQ(size.height, 200);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    drawable.presentAt(at);
}

TEST_F(WindowDrawableSourceTest, APacedPresentHoldsTheSwapOnTheSwapThreadUntilItsTime) {
    // Something on the window first, so that a premature swap would show.
    auto first = window->nextDrawable();
    ASSERT_TRUE(first);
    std::atomic<std::uint64_t> firstShown{0};
    first->addPresentedHandler([&](std::uint64_t time) { firstShown = time; });
    paint(*device, *first, 1, 0, 0, 0);
    // The first picture has target time 0, which the clock has already passed, so it is shown
    // without the clock being moved.
    ASSERT_TRUE(eventually([&] { return firstShown != 0; }));

    auto drawable = window->nextDrawable();
    ASSERT_TRUE(drawable);
    std::atomic<std::uint64_t> presentedAt{0};
    std::atomic<bool> otherThread{false};
    const auto caller = std::this_thread::get_id();
    drawable->addPresentedHandler([&](std::uint64_t time) {
        // Stored before presentedAt: the test waits for presentedAt to leave 0 and may then rely
        // on this flag.
        otherThread = std::this_thread::get_id() != caller;
        presentedAt = time;
    });
    const std::uint64_t target = clock->now() + 60'000'000;
    // Returns at once: the swap waits on the swap thread.
    paint(*device, *drawable, 0, 1, 0, target);
    EXPECT_EQ(window->queuedSwaps(), 1u);
    // Meanwhile the render thread can draw the next picture.
    auto next = window->nextDrawable();
    EXPECT_TRUE(next);
    // Given back without being presented, so it adds no swap to the queue and the red picture
    // stays.
    next.reset();
    // The swap thread must already be waiting for the target; otherwise moving the clock would
    // prove nothing about the wait.
    ASSERT_TRUE(eventually([&] { return clock->hasWaiterFor(target); }));
    // One unit short of the target: the swap must still be held and the window still red.
    clock->set(target - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(presentedAt, 0u);
    XSync(viewer, False);
    EXPECT_EQ(shown(160, 100), 0xFF0000u);

    // Read from the real clock before the fake one releases the swap, so a correct completion time
    // cannot be earlier.
    const std::uint64_t released = HostTime::now();
    clock->set(target);
    ASSERT_TRUE(eventually([&] { return presentedAt != 0; }));
    // Presented times are the host's, taken when the swap completed.
    EXPECT_GE(presentedAt.load(), released);
    EXPECT_TRUE(otherThread);
    EXPECT_EQ(window->queuedSwaps(), 0u);
    XSync(viewer, False);
    EXPECT_EQ(shown(160, 100), 0x00FF00u);
}

TEST_F(WindowDrawableSourceTest, SwapsStillHeldWhenTheWindowGoesAreDropped) {
    std::atomic<int> reports{0};
    // Starts at 1 so that the 0 reported for a dropped swap can be told from no report at all.
    std::atomic<std::uint64_t> presentedAt{1};
    {
        auto drawable = window->nextDrawable();
        ASSERT_TRUE(drawable);
        drawable->addPresentedHandler([&](std::uint64_t time) {
            presentedAt = time;
            reports += 1;
        });
        // Ten seconds away on a clock that never gets there.
        paint(*device, *drawable, 0, 0, 1, clock->now() + 10'000'000'000ULL);
    }
    ASSERT_TRUE(eventually([&] { return clock->deadlines().size() == 1; }));
    // Destroying the window must end the wait and run the handler before it returns, since the
    // checks below do not poll.
    window.reset();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(presentedAt, 0u);
}

TEST_F(WindowDrawableSourceTest, PresentMscNotificationsFeedTheRefreshTicks) {
    auto ticks = std::make_shared<DisplayTicks>();
    PresentRefreshTicks source(server.name(), window->window());
    source.start(ticks);
    ASSERT_TRUE(eventually([&] { return ticks->last() != 0; }));
    const std::uint64_t first = ticks->last();
    // The first tick shows that notifications arrive, a later one that they keep coming.
    ASSERT_TRUE(eventually([&] { return ticks->last() > first; }));
    // Xvfb counts frames at about 60 Hz, on the host clock; a loaded server stretches or
    // squeezes single intervals, so only a sane range is required.
    EXPECT_GT(ticks->interval(), 4'000'000u);
    EXPECT_LT(ticks->interval(), 60'000'000u);
    const std::uint64_t now = HostTime::now();
    EXPECT_LT(now - ticks->last(), 1'000'000'000u); // still fresh enough to be used
    const auto refresh = ticks->vsync(now + 5'000'000, now);
    ASSERT_TRUE(refresh);
    EXPECT_GE(*refresh, now + 5'000'000);
    // The answer is the first refresh from the requested time on, so it lies within one interval
    // of it: at 16.7 ms per frame, between 5 and 21.7 ms after now.
    EXPECT_LT(*refresh, now + 5'000'000 + ticks->interval() + 1);
    source.stop();
    const std::uint64_t stopped = ticks->last();
    // Long enough for about three refreshes at 60 Hz; a source still running would have moved the
    // last tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(ticks->last(), stopped);
}

TEST(WindowDrawableSource, AHeadlessDeviceHasNoDisplayToShowOn) {
    auto headless = gl::GlDevice::create(gl::EglDisplay::surfaceless());
    // Caught by hand rather than with EXPECT_THROW, because the code and the message are checked
    // too.
    try {
        WindowDrawableSource window(headless, 64, 64, "Orvane test");
        FAIL() << "a window without an X server";
    } catch (const gl::RendererError& error) {
        EXPECT_EQ(error.code(), gl::RendererError::Code::displayUnavailable);
        EXPECT_STREQ(error.what(), "Cannot open the X display");
    }
}

} // namespace
} // namespace orvane::receiver::x11
