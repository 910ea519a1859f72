/*
 * Drives ScreenCapturer through a fake capture platform and checks how a capture starts, which
 * frames reach the owner and how it ends. Starting goes from the permission check through repeated
 * looks for the display to creating and starting a stream; the fake counts looks and records
 * sleeps, so the retry limits can be checked exactly. Tests then act as the platform by delivering
 * frames to the latest stream or stopping it, and read what the capturer's callbacks collected.
 * Several tests start the same capturer again after a failure, because a failed or ended stream
 * must leave nothing behind that blocks the next one.
 */
#include "sender/ScreenCapturer.h"

#include "fakes/FakeCapturePlatform.h"
#include "platform/CancellationError.h"
#include "platform/CapturingLogSink.h"
#include "platform/TaskCancellation.h"
#include "sender/CaptureError.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace orvane::sender {
namespace {

using fakes::FakeCaptureImage;
using fakes::FakeCapturePlatform;
using platform::LogCategory;
using platform::LogLevel;

constexpr std::uint32_t displayID = 7;

// Holds the fake platform and everything the capturer reports. The callbacks capture this object's
// address, so a harness must stay in place and outlive the capturer; the tests declare it first,
// which makes it be destroyed last.
struct Harness {
    // Display 3 is listed ahead of the wanted 7, so a capturer that simply took the first display
    // would fail the check of the stream's display ID.
    Harness() { platform->displays = {3, displayID}; }

    std::shared_ptr<ScreenCapturer> makeCapturer(std::int64_t width = 3456, std::int64_t height = 2234) {
        return ScreenCapturer::create(
            platform, displayID, width, height,
            [this](const CapturedFrame& frame) { frames.push_back(frame); },
            [this](const platform::Error& error) { stops.push_back(error.what()); }, nullptr);
    }

    std::shared_ptr<FakeCapturePlatform> platform = std::make_shared<FakeCapturePlatform>();
    std::vector<CapturedFrame> frames;
    std::vector<std::string> stops;
};

// Builds a small frame that a test can deliver as if the stream had produced it. The capture time
// ends in 1, so a conversion to a coarser unit and back would change it and be noticed.
CapturedFrame streamFrame(std::vector<DirtyRect> rects = {{0, 0, 4, 4}}) {
    CapturedFrame frame;
    frame.pixelBuffer = std::make_shared<FakeCaptureImage>(4, 4);
    frame.dirtyRects = std::move(rects);
    frame.captureTime = 12'500'000'001;
    return frame;
}

// No look and no stream shows that permission is checked before the displays are listed. The
// single access request shows that the user is asked once and that start does not wait for the
// answer.
TEST(ScreenCapturerStart, WithoutPermissionAsksAndFailsAtOnce) {
    Harness h;
    h.platform->allowed = false;
    auto capturer = h.makeCapturer();
    try {
        capturer->start();
        FAIL() << "start succeeded";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.code(), CaptureError::Code::permissionDenied);
        EXPECT_STREQ(error.what(), "Orvane needs Screen Recording permission");
    }
    EXPECT_EQ(h.platform->accessRequests, 1);
    EXPECT_EQ(h.platform->looks, 0);
    EXPECT_TRUE(h.platform->streams.empty());
    EXPECT_FALSE(capturer->running());
}

// The display appears at the last look allowed. Thirty looks need only 29 sleeps, because a look
// that finds the display is followed by no pause.
TEST(ScreenCapturerStart, FindsTheDisplayOnTheThirtiethLook) {
    auto log = platform::CapturingLogSink::install();
    Harness h;
    h.platform->listedFromLook = 30;
    auto capturer = h.makeCapturer();
    capturer->start();
    EXPECT_EQ(h.platform->looks, 30);
    // Stops the test here on a wrong count, before the loop below checks each pause.
    ASSERT_EQ(h.platform->sleeps.size(), 29u);
    for (auto sleep : h.platform->sleeps) {
        EXPECT_EQ(sleep, std::chrono::milliseconds(100));
    }
    ASSERT_NE(h.platform->lastStream(), nullptr);
    EXPECT_TRUE(h.platform->lastStream()->started);
    EXPECT_EQ(h.platform->lastStream()->displayID, displayID);
    EXPECT_TRUE(capturer->running());
    EXPECT_TRUE(log->contains(LogCategory::capture, LogLevel::info, "Capturing display 7 at 3456×2234"));
}

// The display would appear one look too late. Here the sleeps equal the looks, 30 each, because a
// pause follows every failed look, even the last; at 100 ms each that makes about 3 seconds before
// start gives up.
TEST(ScreenCapturerStart, GivesUpAfterThirtyLooks) {
    Harness h;
    h.platform->listedFromLook = 31;
    auto capturer = h.makeCapturer();
    try {
        capturer->start();
        FAIL() << "start succeeded";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.code(), CaptureError::Code::displayNotFound);
        EXPECT_STREQ(error.what(), "The display server cannot see the virtual display");
    }
    EXPECT_EQ(h.platform->looks, 30);
    EXPECT_EQ(h.platform->sleeps.size(), 30u);
    EXPECT_TRUE(h.platform->streams.empty());
    EXPECT_FALSE(capturer->running());
}

// The hook cancels during the third sleep, which follows the third look. A count of 3 shows that
// the cancellation is noticed before a fourth look, long before the limit of 30.
TEST(ScreenCapturerStart, TheCallersCancellationEndsTheStart) {
    Harness h;
    h.platform->listedFromLook = 100;
    platform::TaskCancellation cancellation;
    int sleeps = 0;
    h.platform->onSleep = [&] {
        if (++sleeps == 3) {
            cancellation.cancel();
        }
    };
    auto capturer = h.makeCapturer();
    EXPECT_THROW(capturer->start(cancellation), platform::CancellationError);
    EXPECT_EQ(h.platform->looks, 3);
    EXPECT_FALSE(capturer->running());
}

TEST(ScreenCapturerStart, ConfiguresFullResolutionAt120FramesASecond) {
    Harness h;
    auto capturer = h.makeCapturer(1920, 1200);
    capturer->start();
    const auto& configuration = h.platform->lastStream()->configuration;
    EXPECT_EQ(configuration.width, 1920);
    EXPECT_EQ(configuration.height, 1200);
    // One second is 1,000,000,000 ns; divided by 120 that is 8,333,333.33, cut to whole
    // nanoseconds.
    EXPECT_EQ(configuration.minimumFrameInterval, std::chrono::nanoseconds(8'333'333));
    EXPECT_TRUE(configuration.showsCursor);
    EXPECT_EQ(configuration.queueDepth, 6);
}

// Only a missing display is worth another look: an error from the listing itself ends start after
// one look, with its text intact.
TEST(ScreenCapturerStart, AListingErrorPassesUnchanged) {
    Harness h;
    h.platform->listError = platform::Error("list failed");
    auto capturer = h.makeCapturer();
    try {
        capturer->start();
        FAIL() << "start succeeded";
    } catch (const platform::Error& error) {
        EXPECT_STREQ(error.what(), "list failed");
    }
    EXPECT_EQ(h.platform->looks, 1);
    EXPECT_FALSE(capturer->running());
    // With the error gone, the same capturer must start, which shows that the failed attempt left
    // no state in the way.
    h.platform->listError.reset();
    capturer->start();
    EXPECT_TRUE(capturer->running());
}

// A platform whose first stream the test prepares: to fail, or to be stopped while it starts.
class FirstStreamPlatform : public FakeCapturePlatform {
public:
    std::shared_ptr<CaptureStream> createStream(std::uint32_t id, const CaptureConfiguration& configuration,
                                                std::weak_ptr<CaptureStreamDelegate> delegate) override {
        auto stream = std::static_pointer_cast<fakes::FakeCaptureStream>(
            FakeCapturePlatform::createStream(id, configuration, std::move(delegate)));
        // The base class has already added the new stream to streams, so a size of 1 means that
        // this is the first. Later streams are left as the fake makes them, which is how a second
        // start can succeed.
        if (streams.size() == 1 && prepareFirst) {
            prepareFirst(*stream);
        }
        return stream;
    }
    std::function<void(fakes::FakeCaptureStream&)> prepareFirst;
};

// Fails the first stream at each of its two steps, adding the output and starting. In both cases
// the error must come out of start with its text unchanged and the capturer must not count as
// running.
TEST(ScreenCapturerStart, StreamErrorsPassUnchangedAndNoStreamIsKept) {
    struct Case {
        const char* name;
        std::optional<platform::Error> addOutputError;
        std::optional<platform::Error> startError;
        const char* expected;
    };
    const Case cases[] = {
        {"adding the output", platform::Error("add failed"), std::nullopt, "add failed"},
        {"starting", std::nullopt, platform::Error("start failed"), "start failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto platform = std::make_shared<FirstStreamPlatform>();
        platform->displays = {displayID};
        // Captures the current row by reference, which holds because the hook is only called while
        // that row's pass of the loop is running. The field left as nullopt makes its step
        // succeed.
        platform->prepareFirst = [&c](fakes::FakeCaptureStream& stream) {
            stream.addOutputError = c.addOutputError;
            stream.startError = c.startError;
        };
        auto capturer = ScreenCapturer::create(platform, displayID, 100, 100, nullptr, nullptr, nullptr);
        try {
            capturer->start();
            FAIL() << "start succeeded";
        } catch (const platform::Error& error) {
            EXPECT_STREQ(error.what(), c.expected);
        }
        EXPECT_FALSE(capturer->running());
        capturer->start(); // a second stream works
        EXPECT_TRUE(capturer->running());
        // Two streams prove that the second start made a new one instead of trying the failed one
        // again.
        EXPECT_EQ(platform->streams.size(), 2u);
    }
}

// A complete frame reaches the owner as the stream gave it: the same image, the rectangles as
// reported (not clipped, merged or rounded; none means nothing changed) and the capture time.
TEST(ScreenCapturerFrames, CompleteFramesPassAsReported) {
    // The fractions would be lost if the capturer rounded to whole pixels.
    const DirtyRect a{10.5, 20, 30, 40.25};
    const struct Case {
        const char* name;
        std::vector<DirtyRect> rects;
    } cases[] = {
        {"nothing changed", {}},
        {"rectangles are not clipped or merged", {DirtyRect{-5, 600, 2000, -3}, a, a}},
    };
    // In the second row the first rectangle starts left of the 640×480 area, lies below it, is
    // wider than it and has a negative height, so clipping would alter it. The same rectangle
    // given twice would shrink to one if duplicates were merged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto capturer = h.makeCapturer(640, 480);
        capturer->start();
        const CapturedFrame frame = streamFrame(c.rects);
        h.platform->lastStream()->deliver(frame);
        ASSERT_EQ(h.frames.size(), 1u);
        EXPECT_EQ(h.frames[0].dirtyRects, c.rects);
        EXPECT_EQ(h.frames[0].pixelBuffer, frame.pixelBuffer);
        EXPECT_EQ(h.frames[0].captureTime, 12'500'000'001u);
    }
}

// Each row breaks one condition only: the first five carry an image with a status other than
// complete, and the last is complete but has no image. Either fault alone must keep the frame from
// the owner.
TEST(ScreenCapturerFrames, OnlyCompleteFramesWithAnImageArrive) {
    const struct Case {
        const char* name;
        CaptureFrameStatus status;
        bool image;
    } cases[] = {
        {"idle", CaptureFrameStatus::idle, true},           {"blank", CaptureFrameStatus::blank, true},
        {"suspended", CaptureFrameStatus::suspended, true}, {"started", CaptureFrameStatus::started, true},
        {"stopped", CaptureFrameStatus::stopped, true},     {"no image", CaptureFrameStatus::complete, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto capturer = h.makeCapturer();
        capturer->start();
        CapturedFrame frame = streamFrame();
        if (!c.image) {
            frame.pixelBuffer.reset();
        }
        h.platform->lastStream()->deliver(frame, c.status);
        EXPECT_TRUE(h.frames.empty());
    }
}

TEST(ScreenCapturerStop, PlatformStopOfTheRunningStreamCallsOnStop) {
    auto log = platform::CapturingLogSink::install();
    Harness h;
    auto capturer = h.makeCapturer();
    capturer->start();
    h.platform->lastStream()->stopByPlatform(platform::Error("The display went away"));
    EXPECT_EQ(h.stops, std::vector<std::string>{"The display went away"});
    EXPECT_FALSE(capturer->running());
    EXPECT_TRUE(
        log->contains(LogCategory::capture, LogLevel::error, "Capture stopped: The display went away"));
    // The ended stream was kept, to be let go on the owner's thread: stop joins what is left of
    // it (a stop of a stream that ended already) and releases it; after that nothing is held.
    capturer->stop();
    EXPECT_EQ(h.platform->lastStream()->stopCalls, 1);
    // Read through the vector's own element, since another shared_ptr held here would raise the
    // count. A count of 1 shows that the capturer has dropped its reference.
    EXPECT_EQ(h.platform->streams.back().use_count(), 1); // the platform's own record only
    // With the stream released, a further stop has nothing to ask, so the stream's count stays at
    // 1.
    capturer->stop();
    EXPECT_EQ(h.platform->lastStream()->stopCalls, 1);
}

TEST(ScreenCapturerStop, AStaleStopIsOnlyLogged) {
    auto log = platform::CapturingLogSink::install();
    Harness h;
    auto capturer = h.makeCapturer();
    capturer->start();
    // Keeps the first stream within reach after the capturer lets go of it, so the test can make
    // it report a stop late.
    auto old = h.platform->lastStream();
    capturer->stop();
    EXPECT_EQ(old->stopCalls, 1);
    old->stopByPlatform(platform::Error("late"));
    EXPECT_TRUE(h.stops.empty());
    EXPECT_TRUE(log->contains(LogCategory::capture, LogLevel::error, "Capture stopped: late"));

    capturer->start(); // a newer stream is not touched by the old one's stop
    old->stopByPlatform(platform::Error("later"));
    EXPECT_TRUE(h.stops.empty());
    EXPECT_TRUE(capturer->running());
}

// The platform ends the stream while its start is still in progress. The error must come out of
// start as an exception, and the owner's stop callback must stay silent, so one failure is not
// reported twice.
TEST(ScreenCapturerStop, AStopDuringStartFailsTheStart) {
    auto platform = std::make_shared<FirstStreamPlatform>();
    platform->displays = {displayID};
    platform->prepareFirst = [](fakes::FakeCaptureStream& stream) {
        stream.duringStart = [](fakes::FakeCaptureStream& s) { s.stopByPlatform(platform::Error("gone")); };
    };
    std::vector<std::string> stops;
    auto capturer = ScreenCapturer::create(
        platform, displayID, 10, 10, nullptr, [&](const platform::Error& e) { stops.push_back(e.what()); },
        nullptr);
    try {
        capturer->start();
        FAIL() << "start succeeded";
    } catch (const platform::Error& error) {
        EXPECT_STREQ(error.what(), "gone");
    }
    EXPECT_FALSE(capturer->running());
    EXPECT_TRUE(stops.empty());
    // The hook applies to the first stream only, so this start runs undisturbed and shows that the
    // early stop is not remembered.
    capturer->start();
    EXPECT_TRUE(capturer->running());
}

// A failing stop still ends the capture for the capturer: the error reaches the caller, yet
// running is already false, so the owner is not left with a stream it cannot get rid of.
TEST(ScreenCapturerStop, StopAsksTheStreamAndPassesItsError) {
    Harness h;
    auto capturer = h.makeCapturer();
    capturer->stop(); // without a stream: nothing
    capturer->start();
    auto stream = h.platform->lastStream();
    stream->stopError = platform::Error("stop failed");
    try {
        capturer->stop();
        FAIL() << "stop succeeded";
    } catch (const platform::Error& error) {
        EXPECT_STREQ(error.what(), "stop failed");
    }
    EXPECT_EQ(stream->stopCalls, 1);
    EXPECT_FALSE(capturer->running()); // forgotten before asking
}

} // namespace
} // namespace orvane::sender
