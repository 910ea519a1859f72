#include "FrameCollector.h"
#include "platform/CapturingLogSink.h"
#include "platform/HostTime.h"
#include "platform/SerialQueue.h"
#include "platform/x11/TestDesktop.h"
#include "sender/CaptureError.h"
#include "sender/ScreenCapturer.h"
#include "sender/x11/X11CapturePlatform.h"

#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace orvane::sender::x11 {
namespace {

using namespace std::chrono_literals;
using platform::x11::testing::TestDesktop;
using testing::FrameCollector;

constexpr int desktopWidth = 1280;
constexpr int desktopHeight = 720;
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
        platform = std::make_shared<X11CapturePlatform>(desktop->displayName(), desktop->authorityFile());
        queue = std::make_shared<orvane::platform::SerialQueue>(
            orvane::platform::SerialQueue::bundleLabel(".capture"));
        capturer = sender::ScreenCapturer::create(
            platform, displayID, width, height, [this](const sender::CapturedFrame& f) { frames.add(f); },
            [this](const orvane::platform::Error& error) {
                std::lock_guard lock(stopMutex);
                stops.push_back(error.what());
            },
            queue);
    }

    void TearDown() override {
        if (capturer) {
            capturer->stop();
        }
        capturer.reset();
        if (queue) {
            queue->drain(); // a delivery still running may hold the capturer, which holds the queue
        }
        queue.reset();
        frames.clear();
    }

    // Waits for the first frame after start and forgets it.
    void startAndTakeFirstFrame() {
        capturer->start();
        ASSERT_TRUE(frames.waitForCount(1));
        frames.clear();
    }

    std::vector<std::string> stopTexts() {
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
};

TEST_F(X11Capture, ListsMonitorsByTheAtomOfTheirName) {
    const auto displays = platform->shareableDisplays();
    EXPECT_NE(std::find(displays.begin(), displays.end(), displayID), displays.end());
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

    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(frames.count(), 1u);

    // Changes outside the virtual display are not its frames either.
    const auto window = desktop->createWindow(100, 100, 200, 200, 0x336699);
    desktop->fill(window, 10, 10, 50, 50, 0xFF0000);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(frames.count(), 1u);
}

TEST_F(X11Capture, DrawnRectanglesAreReportedWithTheirPixels) {
    const auto window = desktop->createWindow(desktopWidth, 0, width, height, 0x000000);
    startAndTakeFirstFrame();

    struct Fill {
        int x, y, w, h;
        std::uint32_t rgb;
    };
    const Fill fills[] = {{10, 20, 100, 50, 0xFF0000},
                          {300, 200, 33, 77, 0x00FF00},
                          {600, 400, 40, 80, 0x0000FF},
                          {0, 0, 1, 1, 0x123456}};
    for (const auto& f : fills) {
        desktop->fill(window, f.x, f.y, f.w, f.h, f.rgb);
    }
    ASSERT_TRUE(frames.waitUntil([&](const std::vector<sender::CapturedFrame>& got) {
        for (const auto& f : fills) {
            if (!testing::covered(got, width, height,
                                  sender::DirtyRect{double(f.x), double(f.y), double(f.w), double(f.h)})) {
                return false;
            }
        }
        return true;
    })) << "not every drawn rectangle was reported";

    const auto last = frames.frames().back();
    for (const auto& f : fills) {
        SCOPED_TRACE(f.x);
        const int right = std::min(f.x + f.w, width) - 1;
        const int bottom = std::min(f.y + f.h, height) - 1;
        EXPECT_EQ(testing::pixelAt(last, f.x, f.y), f.rgb); // X is 0: B, G, R, 0
        EXPECT_EQ(testing::pixelAt(last, right, bottom), f.rgb);
    }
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
    const auto background = desktop->createWindow(desktopWidth, 0, width, height, 0x202020);
    (void)background;
    const auto window = desktop->createWindow(desktopWidth + 50, 50, 64, 64, 0xFFFF00);
    startAndTakeFirstFrame();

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
    ASSERT_TRUE(testing::covered({frame}, width, height, {100, 100, 1, 1}));
    // The cursor's image lies around its hot spot; somewhere near it a pixel is no longer black.
    bool drawn = false;
    for (int y = 84; y < 116 && !drawn; ++y) {
        for (int x = 84; x < 116 && !drawn; ++x) {
            drawn = testing::pixelAt(frame, x, y) != 0;
        }
    }
    EXPECT_TRUE(drawn) << "no cursor pixels around the pointer";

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
        desktop->fill(window, 0, 0, 64, 64, colour++);
    }
    ASSERT_TRUE(frames.waitForCount(2));
    const auto got = frames.frames();
    for (std::size_t i = 1; i < got.size(); ++i) {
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
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(frames.count(), 6u);

    frames.clear(); // releases the images; the waiting change arrives
    ASSERT_TRUE(frames.waitUntil([&](const std::vector<sender::CapturedFrame>& got) {
        return testing::covered(got, width, height, {500, 400, 20, 20});
    }));
    EXPECT_EQ(testing::pixelAt(frames.frames().back(), 510, 410), 0xABCDEFu);
}

TEST_F(X11Capture, AFrameKeepsItsPixelsAfterTheStreamStops) {
    desktop->createWindow(desktopWidth, 0, width, height, 0x445566);
    capturer->start();
    ASSERT_TRUE(frames.waitForCount(1));
    const auto frame = frames.frames().front();
    capturer->stop();
    capturer.reset();
    queue->drain();
    queue.reset();
    platform.reset();
    EXPECT_EQ(testing::pixelAt(frame, 320, 240), 0x445566u);
}

TEST_F(X11Capture, AMissingMonitorIsNotFound) {
    auto other = sender::ScreenCapturer::create(platform, desktop->atom("Nowhere"), width, height, nullptr,
                                                nullptr, queue);
    const auto started = std::chrono::steady_clock::now();
    try {
        other->start();
        FAIL() << "start succeeded";
    } catch (const sender::CaptureError& error) {
        EXPECT_EQ(error.code(), sender::CaptureError::Code::displayNotFound);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
}

TEST_F(X11Capture, TheStreamStopsWhenTheMonitorIsRemoved) {
    auto log = platform::CapturingLogSink::install();
    startAndTakeFirstFrame();
    desktop->deleteMonitor("Orvane");
    for (int i = 0; i < 100 && stopTexts().empty(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(stopTexts().size(), 1u);
    EXPECT_EQ(stopTexts()[0], "The virtual display is no longer on the X screen");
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
    EXPECT_NE(stopTexts()[0].find("closed the connection"), std::string::npos) << stopTexts()[0];
    EXPECT_FALSE(capturer->running());
}

} // namespace
} // namespace orvane::sender::x11
