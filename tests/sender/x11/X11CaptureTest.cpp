#include "FrameCollector.h"
#include "fakes/Eventually.h"
#include "fakes/LiveThreads.h"
#include "platform/CapturingLogSink.h"
#include "platform/HostTime.h"
#include "platform/SerialQueue.h"
#include "platform/x11/X11Connection.h"
#include "sender/CaptureError.h"
#include "sender/ScreenCapturer.h"
#include "sender/x11/X11CapturePlatform.h"
#include "support/TestDesktop.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <set>
#include <thread>

// After gtest: the pool's header brings Xlib, whose macros (None) would break gtest's own names.
#include "sender/x11/ShmBufferPool.h"

namespace orvane::sender::x11 {
namespace {

using namespace std::chrono_literals;
using support::TestDesktop;
using testing::FrameCollector;

constexpr int desktopWidth = 1280;
constexpr int desktopHeight = 720;
// Size of the captured monitor. Its left edge is at desktop x = 1280, so frame pixel (x, y) is
// desktop pixel (1280 + x, y), and tests add desktopWidth when they place windows or the pointer
// on it.
constexpr int width = 640;
constexpr int height = 480;

// A desktop with a 640×480 monitor "Orvane" at its right edge, captured into `frames`. The
// server keeps the pointer inside its CRTCs, so the desktop's mode covers the monitor as well.
class X11Capture : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_unique<TestDesktop>(desktopWidth + width, desktopHeight);
        desktop->addMonitor("Orvane", desktopWidth, 0, width, height);
        desktop->movePointer(10, 10); // over the desktop's own monitor, away from the captured area
        displayID = desktop->atom("Orvane");
        platform = std::make_shared<X11CapturePlatform>(desktop->displayName(), desktop->authorityFile(),
                                                        nullptr, sharedPixmaps());
        queue = std::make_shared<orvane::platform::SerialQueue>(
            orvane::platform::SerialQueue::bundleLabel(".capture"));
        capturer = sender::ScreenCapturer::create(
            platform, displayID, width, height, [this](const sender::CapturedFrame& f) { frames.add(f); },
            [this](const orvane::platform::Error& error) {
                {
                    std::lock_guard lock(stopMutex);
                    stops.push_back(error.what());
                }
                std::this_thread::sleep_for(stopReportTakes);
            },
            queue);
    }

    // The order matters: stop the stream, let go of the capturer, then drain the queue so that no
    // callback can still run with a pointer to this fixture. The null checks are for tests that
    // have already taken capturer and queue down themselves.
    void TearDown() override {
        if (capturer) {
            capturer->stop();
        }
        capturer.reset();
        if (queue) {
            queue->drain(); // a delivery still running may hold the capturer, which holds the queue
        }
        queue.reset();
        // Comes after the drain, when no delivery is left that could add another frame.
        frames.clear();
    }

    // Waits for the first frame after start and forgets it.
    void startAndTakeFirstFrame() {
        capturer->start();
        ASSERT_TRUE(frames.waitForCount(1));
        // The first frame reports the whole display, so keeping it would satisfy every later check
        // that some rectangle was covered.
        frames.clear();
    }

    // Waits until the capture thread went to sleep `turns` times more (each turn of its loop ends
    // in a wait: for the server's reply to its look at the pointer, or for the next reason to look).
    bool captureThreadTurns(long turns) {
        const long from = fakes::sleepsOfThreadsNamed("Orvane.x11grab");
        return fakes::eventually(
            [&] { return fakes::sleepsOfThreadsNamed("Orvane.x11grab") >= from + 2 * turns; });
    }

    // How the capture copies changed areas: the server into shared pixmaps, or reads of rows.
    virtual bool sharedPixmaps() const { return true; }

    std::vector<std::string> stopTexts() {
        // The caller gets a copy made under the lock, because the stop callback may add to the
        // list while a test is reading.
        std::lock_guard lock(stopMutex);
        return stops;
    }

    std::unique_ptr<TestDesktop> desktop;
    std::uint32_t displayID = 0;
    std::shared_ptr<X11CapturePlatform> platform;
    std::shared_ptr<orvane::platform::SerialQueue> queue;
    FrameCollector frames;
    std::shared_ptr<sender::ScreenCapturer> capturer;
    std::mutex stopMutex;
    std::vector<std::string> stops;
    // How long the stop report keeps the capture thread, for tests that need it still running.
    std::chrono::milliseconds stopReportTakes{0};
};

TEST_F(X11Capture, ListsMonitorsByTheAtomOfTheirName) {
    const auto displays = platform->shareableDisplays();
    EXPECT_NE(std::find(displays.begin(), displays.end(), displayID), displays.end());
    // "screen" is the name of the desktop's own monitor, which must be listed beside the added
    // one.
    EXPECT_NE(std::find(displays.begin(), displays.end(), desktop->atom("screen")), displays.end());
    EXPECT_TRUE(platform->screenCaptureAllowed());
}

TEST_F(X11Capture, FirstFrameIsWholeAndAStillScreenDeliversNothing) {
    auto log = platform::CapturingLogSink::install();
    capturer->start();
    EXPECT_TRUE(log->contains(platform::LogCategory::capture, platform::LogLevel::info,
                              "Capturing display " + std::to_string(displayID) + " at 640×480"));
    ASSERT_TRUE(frames.waitForCount(1));
    const auto first = frames.frames().front();
    EXPECT_EQ(first.dirtyRects, (std::vector<sender::DirtyRect>{{0, 0, width, height}}));
    ASSERT_NE(first.pixelBuffer, nullptr);
    EXPECT_EQ(first.pixelBuffer->width(), width);
    EXPECT_EQ(first.pixelBuffer->height(), height);
    EXPECT_GE(first.pixelBuffer->bytesPerRow(), static_cast<std::size_t>(width) * 4);
    EXPECT_LE(first.captureTime, platform::HostTime::now());
    EXPECT_GT(first.captureTime, 0u);

    // A still screen: the capture thread looks at the pointer about once a frame interval. However
    // slow the machine, after twenty of its turns with nothing changed nothing has come.
    ASSERT_TRUE(captureThreadTurns(20));
    EXPECT_EQ(frames.count(), 1u);

    // Changes outside the virtual display are not its frames either. The capture takes frames in
    // the order the server reports damage: any frame for the still screen or the change outside
    // would come before the frame of a mark drawn after them, or share it with rectangles
    // outside the mark.
    const auto window = desktop->createWindow(100, 100, 200, 200, 0x336699);
    desktop->fill(window, 10, 10, 50, 50, 0xFF0000);
    const sender::DirtyRect mark{300, 200, 16, 16};
    desktop->createWindow(desktopWidth + 300, 200, 16, 16, 0x00FF00);
    ASSERT_TRUE(frames.waitForFramesAfter(1, [&](const std::vector<sender::CapturedFrame>& got) {
        return testing::covered(got, width, height, mark);
    }));
    const auto later = frames.frames();
    for (std::size_t i = 1; i < later.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_FALSE(later[i].dirtyRects.empty());
        for (const auto& r : later[i].dirtyRects) {
            EXPECT_TRUE(r.x >= mark.x && r.y >= mark.y && r.x + r.width <= mark.x + mark.width &&
                        r.y + r.height <= mark.y + mark.height)
                << r.x << "," << r.y << " " << r.width << "×" << r.height;
        }
    }
}

TEST_F(X11Capture, DrawnRectanglesAreReportedWithTheirPixels) {
    // The window covers the captured area exactly, so its own coordinates are also those of the
    // frame.
    const auto window = desktop->createWindow(desktopWidth, 0, width, height, 0x000000);
    startAndTakeFirstFrame();

    struct Fill {
        int x, y, w, h;
        std::uint32_t rgb;
    };
    // The third fill ends exactly at the right and bottom edges (600 + 40 = 640, 400 + 80 = 480)
    // and the last is a single pixel in the corner, to catch rectangles cut or shifted by one.
    const Fill fills[] = {{10, 20, 100, 50, 0xFF0000},
                          {300, 200, 33, 77, 0x00FF00},
                          {600, 400, 40, 80, 0x0000FF},
                          {0, 0, 1, 1, 0x123456}};
    for (const auto& f : fills) {
        desktop->fill(window, f.x, f.y, f.w, f.h, f.rgb);
    }
    // Coverage is added up over all frames since the first, because the server's reports of the
    // four fills may be spread over several frames.
    ASSERT_TRUE(frames.waitUntil([&](const std::vector<sender::CapturedFrame>& got) {
        for (const auto& f : fills) {
            if (!testing::covered(got, width, height,
                                  sender::DirtyRect{double(f.x), double(f.y), double(f.w), double(f.h)})) {
                return false;
            }
        }
        return true;
    })) << "not every drawn rectangle was reported";

    // A frame's image shows the whole display and not only its reported rectangles, so the newest
    // one must hold all four fills whichever frames reported them.
    const auto last = frames.frames().back();
    for (const auto& f : fills) {
        SCOPED_TRACE(f.x);
        // Last column inside the fill: 300 + 33 - 1 = 332 for the second one, and 639 for the one
        // at the right edge.
        const int right = std::min(f.x + f.w, width) - 1;
        const int bottom = std::min(f.y + f.h, height) - 1;
        EXPECT_EQ(testing::pixelAt(last, f.x, f.y), f.rgb); // X is 0: B, G, R, 0
        EXPECT_EQ(testing::pixelAt(last, right, bottom), f.rgb);
    }
    // This point lies outside all four fills and must still have the window's colour.
    EXPECT_EQ(testing::pixelAt(last, 200, 300), 0x000000u);

    // Reported rectangles stay inside the frame and are in its pixel coordinates.
    for (const auto& frame : frames.frames()) {
        for (const auto& r : frame.dirtyRects) {
            EXPECT_GE(r.x, 0);
            EXPECT_GE(r.y, 0);
            EXPECT_LE(r.x + r.width, width);
            EXPECT_LE(r.y + r.height, height);
        }
    }
}

TEST_F(X11Capture, AMovingWindowMarksWhereItWasAndWhereItIs) {
    // Gives the place the moving window leaves a known colour, which the check at (60, 60) relies
    // on.
    const auto background = desktop->createWindow(desktopWidth, 0, width, height, 0x202020);
    (void)background;
    const auto window = desktop->createWindow(desktopWidth + 50, 50, 64, 64, 0xFFFF00);
    startAndTakeFirstFrame();

    // The old place spans x 50 to 113 and the new one 300 to 363, so they do not overlap and each
    // must be reported for itself. The two may arrive in different frames.
    desktop->move(window, desktopWidth + 300, 250);
    ASSERT_TRUE(frames.waitUntil([&](const std::vector<sender::CapturedFrame>& got) {
        return testing::covered(got, width, height, {50, 50, 64, 64}) &&
               testing::covered(got, width, height, {300, 250, 64, 64});
    }));
    const auto last = frames.frames().back();
    EXPECT_EQ(testing::pixelAt(last, 60, 60), 0x202020u);
    EXPECT_EQ(testing::pixelAt(last, 310, 260), 0xFFFF00u);
}

TEST_F(X11Capture, ThePointerOverTheDisplayIsDrawnAndItsMovesReported) {
    desktop->createWindow(desktopWidth, 0, width, height, 0x000000);
    startAndTakeFirstFrame();

    desktop->movePointer(desktopWidth + 100, 100);
    ASSERT_TRUE(frames.waitUntil([](const std::vector<sender::CapturedFrame>& got) { return !got.empty(); }));
    auto frame = frames.frames().back();
    // Only the newest frame is passed here: the pixel under the pointer must be reported by the
    // very frame that is searched for the cursor below.
    ASSERT_TRUE(testing::covered({frame}, width, height, {100, 100, 1, 1}));
    // The cursor's image lies around its hot spot; somewhere near it a pixel is no longer black.
    bool drawn = false;
    // The shape of the cursor is up to the server, so the search takes a square of 32 pixels
    // around (100, 100) and asks only for some pixel that is not black.
    for (int y = 84; y < 116 && !drawn; ++y) {
        for (int x = 84; x < 116 && !drawn; ++x) {
            drawn = testing::pixelAt(frame, x, y) != 0;
        }
    }
    EXPECT_TRUE(drawn) << "no cursor pixels around the pointer";

    // Forgets the frames that reported (100, 100) when the cursor arrived; from here on that place
    // counts only if it is reported again because the cursor left it.
    frames.clear();
    desktop->movePointer(desktopWidth + 400, 300);
    ASSERT_TRUE(frames.waitUntil([&](const std::vector<sender::CapturedFrame>& got) {
        return testing::covered(got, width, height, {100, 100, 1, 1}) &&
               testing::covered(got, width, height, {400, 300, 1, 1});
    })) << "the old and new cursor places were not both reported";
    frame = frames.frames().back();
    EXPECT_EQ(testing::pixelAt(frame, 100, 100), 0u) << "the old cursor was left behind";

    frames.clear();
    desktop->movePointer(10, 10); // off the display: its last place is cleaned up
    ASSERT_TRUE(frames.waitUntil([&](const std::vector<sender::CapturedFrame>& got) {
        return testing::covered(got, width, height, {400, 300, 1, 1});
    }));
    EXPECT_EQ(testing::pixelAt(frames.frames().back(), 400, 300), 0u);
}

TEST_F(X11Capture, FramesAreAtLeastAFrameIntervalApart) {
    const auto window = desktop->createWindow(desktopWidth, 0, width, height, 0x000000);
    startAndTakeFirstFrame();
    const auto until = std::chrono::steady_clock::now() + 400ms;
    std::uint32_t colour = 1;
    while (std::chrono::steady_clock::now() < until) {
        // Draws without a pause, far faster than frames may come, so the spacing measured below is
        // set by the capture and not by the drawing.
        desktop->fill(window, 0, 0, 64, 64, colour++);
    }
    // The loop below needs at least two frames to have a distance to measure.
    ASSERT_TRUE(frames.waitForCount(2));
    const auto got = frames.frames();
    for (std::size_t i = 1; i < got.size(); ++i) {
        // Capture times count nanoseconds. A frame at 120 Hz lasts about 8.33 ms, so the limit of
        // 8 ms leaves about a third of a millisecond for jitter.
        EXPECT_GE(got[i].captureTime - got[i - 1].captureTime, 8'000'000u) << "frame " << i;
    }
    // 400 ms at most 120 frames a second, plus one at each end.
    EXPECT_LE(got.size(), 50u);
}

TEST_F(X11Capture, HeldFramesHoldTheirImagesAndChangesWaitForAFreeOne) {
    const auto window = desktop->createWindow(desktopWidth, 0, width, height, 0x000000);
    capturer->start();
    ASSERT_TRUE(frames.waitForCount(1));
    // The collector holds every frame: after six, the pool is empty and nothing more arrives.
    for (int i = 1; frames.count() < 6 && i < 200; ++i) {
        desktop->fill(window, 0, 0, 10, 10, static_cast<std::uint32_t>(i));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(frames.count(), 6u);
    desktop->fill(window, 500, 400, 20, 20, 0xABCDEF);
    ASSERT_TRUE(captureThreadTurns(20));
    EXPECT_EQ(frames.count(), 6u);

    // The change waited for an image: it is captured only after one came free.
    const std::uint64_t released = platform::HostTime::now();
    frames.clear(); // releases the images; the waiting change arrives
    ASSERT_TRUE(frames.waitUntil([&](const std::vector<sender::CapturedFrame>& got) {
        return testing::covered(got, width, height, {500, 400, 20, 20});
    }));
    EXPECT_GT(frames.frames().front().captureTime, released);
    EXPECT_EQ(testing::pixelAt(frames.frames().back(), 510, 410), 0xABCDEFu);
}

// Six images, each lent to one frame at a time: with all six held there is none to fill, and the
// one a frame lets go is the next one lent, announced on the wake descriptor.
TEST_F(X11Capture, ThePoolLendsEachImageOnceUntilItsFrameLetsGo) {
    platform::x11::X11Connection connection(desktop->displayName(), desktop->authorityFile());
    ShmBufferPool pool(connection, 64, 48, 6);
    const auto woken = [&] {
        pollfd fd{pool.wakeDescriptor(), POLLIN, 0};
        return ::poll(&fd, 1, 0) == 1;
    };
    std::map<int, std::shared_ptr<sender::PixelBuffer>> held;
    for (int i = 0; i < 6; ++i) {
        const int index = pool.acquire();
        ASSERT_GE(index, 0);
        ASSERT_EQ(held.count(index), 0u) << "image " << index << " lent twice";
        held[index] = pool.pixelBuffer(index);
    }
    EXPECT_EQ(pool.acquire(), -1);
    EXPECT_EQ(pool.freeCount(), 0);
    EXPECT_FALSE(woken());

    const int released = std::next(held.begin(), 2)->first;
    held.erase(released);
    EXPECT_TRUE(woken());
    pool.drain();
    EXPECT_FALSE(woken());
    EXPECT_EQ(pool.acquire(), released);
    EXPECT_EQ(pool.acquire(), -1);
}

// What the display should show: the pixels drawn so far, B, G, R and X = 0 each.
class Picture {
public:
    explicit Picture(std::uint32_t rgb)
        : pixels_(static_cast<std::size_t>(width) * height, rgb) {}

    // Clips at the right and bottom edges only: x and y must not be negative, and x must lie
    // inside the picture. A fill at x = 620 with width 50 would write 20 pixels per row.
    void fill(int x, int y, int w, int h, std::uint32_t rgb) {
        for (int row = y; row < std::min(y + h, height); ++row) {
            std::fill_n(pixels_.begin() + row * width + x, std::min(w, width - x), rgb);
        }
    }

    // The pixels of the frame that differ from the picture outside `except` (x, y, width, height),
    // and a description of the first.
    std::pair<int, std::string> differences(const sender::CapturedFrame& frame,
                                            sender::DirtyRect except = {0, 0, 0, 0}) const {
        int count = 0;
        std::string first;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The rectangle is half open, so its right and bottom edges are compared again.
                // The default has no width and leaves nothing out.
                if (x >= except.x && x < except.x + except.width && y >= except.y &&
                    y < except.y + except.height) {
                    continue;
                }
                const std::uint32_t got = testing::pixelAt(frame, x, y);
                const std::uint32_t wanted = pixels_[static_cast<std::size_t>(y) * width + x];
                // The counter rises only for pixels that differ and is still 0 just for the first
                // of them, so all are counted but only one is described.
                if (got != wanted && count++ == 0) {
                    char text[96];
                    std::snprintf(text, sizeof text, "(%d, %d) is %08X, drawn %08X", x, y, got, wanted);
                    first = text;
                }
            }
        }
        return {count, first};
    }

private:
    // Row by row, each pixel as 0x00RRGGBB like the values of pixelAt(), so an X byte other than 0
    // counts as a difference too.
    std::vector<std::uint32_t> pixels_;
};

// True when every reported rectangle of `frame` lies inside the union of `drawn`.
bool reportsOnly(const sender::CapturedFrame& frame, const std::vector<sender::DirtyRect>& drawn) {
    // Both regions are built with the same size and grid, so an index means the same place in
    // each. Marking the drawn rectangles together lets a reported rectangle span several of them.
    sender::DirtyRegion allowed(width, height, 1);
    for (const auto& r : drawn) {
        allowed.mark(r);
    }
    sender::DirtyRegion reported(width, height, 1);
    for (const auto& r : frame.dirtyRects) {
        reported.mark(r);
    }
    for (std::size_t i = 0; i < reported.tiles().size(); ++i) {
        if (reported.tiles()[i] && !allowed.tiles()[i]) {
            return false;
        }
    }
    return true;
}

// The tests of what the pooled images hold, with either way of copying.
class X11CaptureCopies : public X11Capture, public ::testing::WithParamInterface<bool> {
protected:
    bool sharedPixmaps() const override { return GetParam(); }

    // Fills a rectangle of the captured window, waits for a frame that reports it and returns
    // the newest frame then.
    sender::CapturedFrame fillAndCapture(unsigned long window, Picture& picture, const sender::DirtyRect& r,
                                         std::uint32_t rgb) {
        // Taken before the fill, so that a frame arriving right after it is counted as new.
        const std::size_t since = frames.count();
        desktop->fill(window, int(r.x), int(r.y), int(r.width), int(r.height), rgb);
        // The model gets the same fill as the server. A test that draws past the model will see
        // differences in every later comparison.
        picture.fill(int(r.x), int(r.y), int(r.width), int(r.height), rgb);
        EXPECT_TRUE(frames.waitForFramesAfter(since,
                                              [&](const std::vector<sender::CapturedFrame>& got) {
                                                  return testing::covered(got, width, height, r);
                                              }))
            << "the fill at " << r.x << ", " << r.y << " was not reported";
        // This may be a later frame than the one that reported the fill; it holds the fill all the
        // same, because images carry the whole display.
        return frames.frames().back();
    }
};

TEST_P(X11CaptureCopies, EveryImageInTurnShowsWhatWasDrawnAfterManySmallUpdates) {
    const auto window = desktop->createWindow(desktopWidth, 0, width, height, 0x101010);
    Picture picture(0x101010);
    // With five frames held the pool has one image free at a time: the frames go through all six in turn.
    frames.keepOnly(5);
    startAndTakeFirstFrame();
    std::set<const std::uint8_t*> images;
    std::uint32_t seed = 12345;
    const auto next = [&seed](int below) {
        // A fixed seed and well-defined unsigned wrap-around give the same rectangles in every
        // run. The lowest bits of such a generator repeat quickly, so they are shifted out before
        // the remainder is taken.
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(below));
    };
    sender::DirtyRect previous{0, 0, 0, 0};
    for (int i = 0; i < 48; ++i) {
        SCOPED_TRACE(i);
        // x is at most 599 and the width at most 40, so the right edge reaches 639 at most and the
        // rectangle lies inside the frame; the same holds for y. Braces evaluate from left to
        // right, which keeps the sequence fixed.
        const sender::DirtyRect r{double(next(width - 40)), double(next(height - 40)), double(1 + next(40)),
                                  double(1 + next(40))};
        // Multiplied first, then XORed: i = 0 gives 0x010203 ^ 0x804020 = 0x814223. At i = 47 the
        // lowest byte of the product is 144, so no channel carries into the next and X stays 0.
        const std::uint32_t rgb = 0x010203u * static_cast<std::uint32_t>(i + 1) ^ 0x804020u;
        const auto frame = fillAndCapture(window, picture, r, rgb);
        images.insert(frame.pixelBuffer->baseAddress());
        // An image comes round again after frames that went into the other five. It must have been
        // given their rectangles as well, though the frame reports only the newest change.
        const auto [wrong, first] = picture.differences(frame);
        EXPECT_EQ(wrong, 0) << first;
        // Only what was drawn is reported (damage seen during a copy comes again in the next frame).
        EXPECT_TRUE(reportsOnly(frame, {r, previous}));
        previous = r;
    }
    EXPECT_EQ(images.size(), 6u) << "not every pooled image was used";
}

TEST_P(X11CaptureCopies, AnImageThatSkippedFramesIsBroughtCurrent) {
    const auto window = desktop->createWindow(desktopWidth, 0, width, height, 0x000000);
    Picture picture(0x000000);
    capturer->start();
    ASSERT_TRUE(frames.waitForCount(1));
    // The copy shares the pixel buffer with the collected frame, so the image stays in use when
    // the collector is cleared.
    auto held = frames.frames().front(); // keeps its image out of use
    const std::uint8_t* skipped = held.pixelBuffer->baseAddress();
    frames.clear();
    frames.keepOnly(1);
    fillAndCapture(window, picture, {0, 0, width, height}, 0x224466);
    // Overlapping steps down the diagonal, each 30 right and 20 down, in slightly different
    // colours. The last covers x 570 to 619 and y 380 to 419, so none of them touches the final
    // rectangle at (600, 440).
    for (int i = 0; i < 20; ++i) {
        fillAndCapture(window, picture, {double(i * 30), double(i * 20), 50, 40},
                       0x00FF00u + std::uint32_t(i));
    }
    held = {};
    // The first free image is the one that was held: the next frame is read into it.
    const auto frame = fillAndCapture(window, picture, {600, 440, 40, 40}, 0xFF00FF);
    // Makes sure the comparison below really looks at the image that was left out, and not at one
    // that had followed every change.
    EXPECT_EQ(frame.pixelBuffer->baseAddress(), skipped);
    // The held image missed the full fill and all 20 steps, while the last change is only 40 × 40
    // pixels. Copying just that change would leave the rest of it black.
    const auto [wrong, first] = picture.differences(frame);
    EXPECT_EQ(wrong, 0) << first;
}

TEST_P(X11CaptureCopies, TheCursorIsDrawnIntoEveryImageAndLeavesNothingBehind) {
    desktop->createWindow(desktopWidth, 0, width, height, 0x000000);
    // Stays black throughout: only the pointer moves, and the cursor is not part of what windows
    // have drawn.
    const Picture picture(0x000000);
    frames.keepOnly(5);
    startAndTakeFirstFrame();
    std::set<const std::uint8_t*> images;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        // x runs from 40 to 599 and y from 40 to 439, so the square of 64 pixels around the
        // pointer never leaves the frame. Successive x values are at least 97 apart, so the square
        // left out of the comparison cannot hide remains of the previous cursor.
        const int x = 40 + (i * 97) % (width - 80);
        const int y = 40 + (i * 61) % (height - 80);
        const std::size_t since = frames.count();
        desktop->movePointer(desktopWidth + x, y);
        ASSERT_TRUE(frames.waitForFramesAfter(since, [&](const std::vector<sender::CapturedFrame>& got) {
            return testing::covered(got, width, height, {double(x), double(y), 1, 1});
        }));
        const auto frame = frames.frames().back();
        images.insert(frame.pixelBuffer->baseAddress());
        // The cursor lies around its hot spot; everywhere else the frame is as drawn.
        const sender::DirtyRect around{double(x - 32), double(y - 32), 64, 64};
        const auto [wrong, first] = picture.differences(frame, around);
        EXPECT_EQ(wrong, 0) << first;
        bool drawn = false;
        for (int py = y - 16; py < y + 16 && !drawn; ++py) {
            for (int px = x - 16; px < x + 16 && !drawn; ++px) {
                drawn = testing::pixelAt(frame, px, py) != 0;
            }
        }
        EXPECT_TRUE(drawn) << "no cursor pixels around the pointer";
    }
    // Twelve moves are enough for two rounds through the six images, so each has also had to lose
    // a cursor drawn into it earlier.
    EXPECT_EQ(images.size(), 6u) << "not every pooled image was used";
}

// The names replace the plain parameter index, so a failure tells which way of copying it
// concerns.
INSTANTIATE_TEST_SUITE_P(X11Capture, X11CaptureCopies, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SharedPixmaps" : "RowReads"; });

TEST_F(X11Capture, AFrameKeepsItsPixelsAfterTheStreamStops) {
    desktop->createWindow(desktopWidth, 0, width, height, 0x445566);
    capturer->start();
    ASSERT_TRUE(frames.waitForCount(1));
    // The copied frame shares ownership of its pixel buffer, which is all that may keep the pixels
    // alive once the objects below are gone.
    const auto frame = frames.frames().front();
    capturer->stop();
    capturer.reset();
    // Runs out any delivery still under way before queue and platform are let go, so that none of
    // them is kept alive by it during the check.
    queue->drain();
    queue.reset();
    platform.reset();
    EXPECT_EQ(testing::pixelAt(frame, 320, 240), 0x445566u);
}

TEST_F(X11Capture, AMissingMonitorIsNotFound) {
    // No callbacks are needed, because start() throws before there is anything to deliver.
    auto other = sender::ScreenCapturer::create(platform, desktop->atom("Nowhere"), width, height, nullptr,
                                                nullptr, queue);
    const auto started = std::chrono::steady_clock::now();
    try {
        other->start();
        FAIL() << "start succeeded";
    } catch (const sender::CaptureError& error) {
        EXPECT_EQ(error.code(), sender::CaptureError::Code::displayNotFound);
    }
    // start() does not give up at once on an unknown monitor but keeps trying for about three
    // seconds; the limit sits a little lower to allow for timer tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
}

TEST_F(X11Capture, TheStreamStopsWhenTheMonitorIsRemoved) {
    auto log = platform::CapturingLogSink::install();
    startAndTakeFirstFrame();
    desktop->deleteMonitor("Orvane");
    // Waits up to two seconds for the stop callback, which reports the loss on its own without any
    // call from the test.
    for (int i = 0; i < 100 && stopTexts().empty(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    // The loss must be reported exactly once. Being an ASSERT, it also keeps the next line from
    // reading an empty list.
    ASSERT_EQ(stopTexts().size(), 1u);
    EXPECT_EQ(stopTexts()[0], "The virtual display is no longer on the X screen");
    // The capturer has ended by itself here, and TearDown will still call stop(), so stop() must
    // accept a stream that is already over.
    EXPECT_FALSE(capturer->running());
    EXPECT_TRUE(log->contains(platform::LogCategory::capture, platform::LogLevel::error,
                              "Capture stopped: The virtual display is no longer on the X screen"));
}

TEST_F(X11Capture, TheStreamStopsWhenTheServerGoesAway) {
    startAndTakeFirstFrame();
    ::kill(desktop->server().pid(), SIGKILL);
    for (int i = 0; i < 100 && stopTexts().empty(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(stopTexts().size(), 1u);
    // SIGKILL leaves the server no chance to say goodbye, so the capture learns of it from the
    // broken connection. Only the telling part of the message is compared, unlike the removed
    // monitor's fixed text.
    EXPECT_NE(stopTexts()[0].find("closed the connection"), std::string::npos) << stopTexts()[0];
    EXPECT_FALSE(capturer->running());
}

// The capture thread reports the stop and ends; it never releases its own stream (which would
// leave it unjoined, still tearing its X connection down while the process ends). The owner's
// stop joins it.
TEST_F(X11Capture, AfterTheStreamStoppedByItselfTheOwnersStopJoinsItsThread) {
    stopReportTakes = 300ms; // the capture thread is still in its report when stop is called
    startAndTakeFirstFrame();
    ::kill(desktop->server().pid(), SIGKILL);
    for (int i = 0; i < 100 && stopTexts().empty(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(stopTexts().size(), 1u);
    capturer->stop();
    EXPECT_EQ(fakes::liveThreadsNamed("Orvane.x11grab"), 0);
}

} // namespace
} // namespace orvane::sender::x11
