/*
 * Checks the life of a captured display against fake display and capture platforms: made with its
 * mode set, captured from start, ended at most once, and removed by stop. Harness owns the fakes,
 * builds the display on them and collects the frames and ends its callbacks deliver. A test sets
 * up the fakes, calls make and usually start, then plays the platform's part through the last
 * stream or the last display and compares what was collected.
 */
#include "sender/CapturedDisplay.h"

#include "fakes/FakeCapturePlatform.h"
#include "fakes/FakeDisplayPlatform.h"
#include "platform/SerialQueue.h"
#include "sender/CaptureError.h"
#include "sender/VirtualDisplay.h"
#include "sender/VirtualDisplayError.h"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::sender {
namespace {

using fakes::FakeCaptureImage;
using fakes::FakeCapturePlatform;
using fakes::FakeDisplayPlatform;
using End = CapturedDisplay::End;

// A panel of 640 × 480 points at scale 1, so that the display has exactly that many pixels.
link::PanelGeometry panel() {
    link::PanelGeometry geometry = link::defaultReceiverPanel;
    geometry.width = 640;
    geometry.height = 480;
    geometry.scale = 1;
    geometry.notchHeight = 0;
    return geometry;
}

// The callbacks and the capture factory hold a pointer to the harness, so it must outlive the
// display made from it. The tests declare the harness first, and locals are destroyed in reverse
// order.
struct Harness {
    Harness() {
        // Both modes have the panel's 640 × 480 pixels and differ only in refresh rate, so the
        // size alone cannot decide between them; the first test expects 120.
        displays->modes = {DisplayMode{640, 480, 640, 480, 120}, DisplayMode{640, 480, 640, 480, 60}};
        // Read before any display is made, so that the capture platform already lists the ID the
        // display platform holds for its next display.
        capture->displays = {displays->nextDisplayID};
    }
    std::unique_ptr<CapturedDisplay> make() {
        return std::make_unique<CapturedDisplay>(
            displays,
            [this](const DisplayConnection& connection) {
                // Each request is recorded, which lets a test tell that capture was not asked for
                // before start, or at all.
                asked.push_back(connection);
                return capture;
            },
            panel(), DisplayShape::fullPanel);
    }
    void listen(CapturedDisplay& display) {
        display.onEnd([this](const End& end) {
            std::lock_guard guard(mutex);
            ends.push_back(end);
        });
    }
    void start(CapturedDisplay& display) {
        display.start([this](const CapturedFrame& frame) {
            std::lock_guard guard(mutex);
            frames.push_back(frame);
        });
    }
    CapturedFrame sample() const {
        CapturedFrame f;
        f.pixelBuffer = std::make_shared<FakeCaptureImage>(640, 480);
        f.dirtyRects = {{0, 0, 640, 480}};
        f.captureTime = 1'000'000'000;
        return f;
    }

    std::shared_ptr<FakeDisplayPlatform> displays = std::make_shared<FakeDisplayPlatform>();
    std::shared_ptr<FakeCapturePlatform> capture = std::make_shared<FakeCapturePlatform>();
    std::vector<DisplayConnection> asked;
    std::mutex mutex;
    std::vector<End> ends;
    std::vector<CapturedFrame> frames;
};

TEST(CapturedDisplayTest, MakesTheDisplayInItsModeCapturesItAndRemovesItAtTheEnd) {
    Harness h;
    auto display = h.make();
    EXPECT_EQ(h.displays->liveDisplays, 1);
    ASSERT_EQ(h.displays->modesSet.size(), 1u);
    EXPECT_EQ(h.displays->modesSet[0].refreshRate, 120);
    EXPECT_EQ(display->width(), 640);
    EXPECT_EQ(display->height(), 480);
    EXPECT_EQ(display->modeDescription(), "640 × 480 · 120 Hz");
    EXPECT_EQ(display->connection(), h.displays->connection);
    EXPECT_TRUE(h.asked.empty()) << "no capture before start";

    h.start(*display);
    ASSERT_EQ(h.asked, std::vector<DisplayConnection>{h.displays->connection});
    // Kept in a local because the test goes on using the stream after stop, to deliver a late
    // frame and to read its stop count.
    const auto stream = h.capture->lastStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->started);
    // Has to be compared before stop, after which display() is null.
    EXPECT_EQ(stream->displayID, display->display()->displayID());
    EXPECT_EQ(stream->configuration.width, 640);
    EXPECT_EQ(stream->configuration.height, 480);
    ASSERT_NE(stream->queue, nullptr);
    EXPECT_EQ(stream->queue->label(), "org.orvane.Orvane.capture");
    stream->deliver(h.sample());
    EXPECT_EQ(h.frames.size(), 1u);

    display->stop();
    EXPECT_EQ(stream->stopCalls, 1);
    EXPECT_EQ(h.displays->liveDisplays, 0);
    EXPECT_EQ(display->display(), nullptr);
    // The fake stream still delivers here, so the count staying at 1 shows that the late frame was
    // dropped on the way to the callback.
    stream->deliver(h.sample());
    EXPECT_EQ(h.frames.size(), 1u) << "no frame after stop";
    display->stop(); // again: nothing more happens
    EXPECT_EQ(stream->stopCalls, 1);
}

// Replays a script of events for each case and compares the complete list of reports. The first
// cause wins: with stopCapture and then terminate, only captureStopped is reported. An end that
// comes before listen is kept and handed over once someone listens, and a stop that comes first
// silences both later causes.
TEST(CapturedDisplayTest, TheFirstEndIsReportedOnceAndNothingAfterStop) {
    enum class Event { terminate, stopCapture, listen, stop };
    const End displayEnded{End::Cause::displayEnded, "The virtual display ended"};
    // The platform's own message follows a prefix: "The stream broke", given to stopByPlatform
    // below, is reported as "Capture stopped: The stream broke".
    const End captureStopped{End::Cause::captureStopped, "Capture stopped: The stream broke"};
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<End> reported;
    };
    const Case cases[] = {
        {"display ended", {Event::listen, Event::terminate}, {displayEnded}},
        {"display ended before anyone listened", {Event::terminate, Event::listen}, {displayEnded}},
        {"capture stopped", {Event::listen, Event::stopCapture}, {captureStopped}},
        {"capture stopped, then the display ended",
         {Event::listen, Event::stopCapture, Event::terminate},
         {captureStopped}},
        {"display ended, then the capture stopped",
         {Event::listen, Event::terminate, Event::stopCapture},
         {displayEnded}},
        {"stopped first", {Event::listen, Event::stop, Event::terminate, Event::stopCapture}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto display = h.make();
        h.start(*display);
        // Fetched before the events run, so that stopCapture can still reach the stream after a
        // stop or a terminate.
        const auto stream = h.capture->lastStream();
        for (const Event event : c.events) {
            switch (event) {
            case Event::terminate:
                h.displays->terminateLastDisplay();
                break;
            case Event::stopCapture:
                stream->stopByPlatform(platform::Error("The stream broke"));
                break;
            case Event::listen:
                h.listen(*display);
                break;
            case Event::stop:
                display->stop();
                break;
            }
        }
        std::lock_guard guard(h.mutex);
        // Comparing whole vectors makes a second report fail the case just as a missing or
        // different one does.
        EXPECT_EQ(h.ends, c.reported);
    }
}

TEST(CapturedDisplayTest, AfterTheEndNoFrameArrivesAndStartingAgainFailsWithItsReason) {
    Harness h;
    auto display = h.make();
    h.start(*display);
    h.displays->terminateLastDisplay();
    h.capture->lastStream()->deliver(h.sample());
    EXPECT_TRUE(h.frames.empty());
    // The first display ended while capturing; this one ends before it was ever started, so it
    // needs fakes of its own.
    Harness other;
    auto ended = other.make();
    other.displays->terminateLastDisplay();
    try {
        other.start(*ended);
        // FAIL returns from the test instead of throwing, so the handler below sees only what
        // start throws.
        FAIL() << "started a display that has ended";
    } catch (const platform::Error& error) {
        EXPECT_STREQ(error.what(), "The virtual display ended");
    }
    EXPECT_TRUE(other.asked.empty());
}

// Each case spoils the display fake before make, so the failure comes out of the constructor and
// there is no object left to call stop on. Whatever was created up to that point must be gone by
// then, which the live count of 0 checks.
TEST(CapturedDisplayTest, ADisplayThatCannotBeMadeLeavesNothingBehind) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*spoil)(FakeDisplayPlatform&);
        VirtualDisplayError::Code code;
    };
    const Case cases[] = {
        {"refused", [](FakeDisplayPlatform& p) { p.refuseCreation = true; },
         VirtualDisplayError::Code::creationFailed},
        {"settings rejected", [](FakeDisplayPlatform& p) { p.rejectSettings = true; },
         VirtualDisplayError::Code::settingsRejected},
        {"mode never offered", [](FakeDisplayPlatform& p) { p.listedFromLook = 1000; },
         VirtualDisplayError::Code::modeUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.spoil(*h.displays);
        try {
            h.make();
            FAIL() << "made a display";
        } catch (const VirtualDisplayError& error) {
            EXPECT_EQ(error.code(), c.code);
        }
        EXPECT_EQ(h.displays->liveDisplays, 0);
    }
}

// A failed start is not an end: after an end, start throws the end's reason, whereas here the same
// display starts normally once capture is allowed.
TEST(CapturedDisplayTest, ACaptureThatCannotStartLeavesTheDisplayToStartAgain) {
    Harness h;
    auto display = h.make();
    h.capture->allowed = false;
    EXPECT_THROW(h.start(*display), CaptureError);
    h.capture->allowed = true;
    h.start(*display);
    EXPECT_TRUE(h.capture->lastStream()->started);
}

} // namespace
} // namespace orvane::sender
