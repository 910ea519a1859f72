#include "receiver/gl/PresentationDriver.h"

#include "GlTestSupport.h"
#include "fakes/FakeHostClock.h"
#include "platform/CapturingLogSink.h"
#include "platform/ThreadName.h"

#include <gtest/gtest.h>
#include <regex>
#include <type_traits>

namespace orvane::receiver::gl {
namespace {

using fakes::eventually;
using gltest::PaintedRect;
using gltest::paintFrame;

constexpr std::uint64_t ms = 1'000'000;

// Only through create: draws report back to the driver through weak references.
static_assert(!std::is_constructible_v<PresentationDriver, std::shared_ptr<DrawableSource>,
                                       std::shared_ptr<FrameRenderer>, std::shared_ptr<platform::HostClock>>);

// For conditions that must stay false: long enough for the driver to have acted if it were going
// to, short enough to keep the tests quick.
constexpr auto aWhile = std::chrono::milliseconds(50);

// The driver runs on a fake clock: nothing is due, and no keep-alive or deadline passes, until
// the test moves the clock.
class PresentationDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = GlDevice::create(EglDisplay::surfaceless());
        renderer = FrameRenderer::create(stats, device, clock);
        offscreen = std::make_shared<OffscreenDrawableSource>(device, 32, 32);
        renderer->configure(32, 32);
    }
    void TearDown() override {
        if (driver) {
            driver->stop();
        }
    }

    void start(std::shared_ptr<DrawableSource> source) {
        driver = PresentationDriver::create(std::move(source), renderer, clock);
        driver->start();
    }

    // A frame received now (or earlier) that travelled 5 ms.
    void submit(std::uint64_t id, std::uint32_t colour, std::uint64_t age = 0) {
        FrameSlotRef slot = renderer->acquireSlot();
        ASSERT_TRUE(slot);
        const std::uint64_t received = clock->now() - age;
        renderer->submit(
            paintFrame(*renderer, slot, id, {{0, 0, 32, 32, colour, {}}}, received, received - 5 * ms));
    }

    // The driver sleeps until this host time (it waits for work with that deadline).
    bool waitsUntil(std::uint64_t deadline) {
        return eventually([&] { return clock->hasWaiterFor(deadline); });
    }

    std::shared_ptr<fakes::FakeHostClock> clock =
        std::make_shared<fakes::FakeHostClock>(platform::HostTime::now());
    std::shared_ptr<measurement::ReceiverStats> stats = std::make_shared<measurement::ReceiverStats>();
    std::shared_ptr<GlDevice> device;
    std::shared_ptr<FrameRenderer> renderer;
    std::shared_ptr<OffscreenDrawableSource> offscreen;
    std::shared_ptr<PresentationDriver> driver;
};

TEST_F(PresentationDriverTest, DrawsEverySubmittedFrame) {
    start(offscreen);
    for (std::uint64_t id = 1; id <= 20; ++id) {
        submit(id, static_cast<std::uint32_t>(id * 10));
        ASSERT_TRUE(
            eventually([&] { return offscreen->lastPresented().pixel(5, 5) == (0xFF000000 | id * 10); }));
    }
    EXPECT_EQ(stats->snapshot().presentedFrames, 20);
}

TEST_F(PresentationDriverTest, AnIdleDriverRedrawsTheLastPictureEveryQuarterSecond) {
    submit(1, 0x00FF00);
    start(offscreen);
    ASSERT_TRUE(eventually([&] { return offscreen->presentedCount() == 1; }));
    EXPECT_EQ(stats->snapshot().draws, 1);
    for (std::uint64_t keepAlive = 1; keepAlive <= 3; ++keepAlive) {
        SCOPED_TRACE("keep-alive " + std::to_string(keepAlive));
        ASSERT_TRUE(waitsUntil(clock->now() + PresentationDriver::keepAliveWait));
        clock->advance(PresentationDriver::keepAliveWait - 1);
        std::this_thread::sleep_for(aWhile);
        EXPECT_EQ(offscreen->presentedCount(), keepAlive);
        clock->advance(1);
        ASSERT_TRUE(eventually([&] { return offscreen->presentedCount() == keepAlive + 1; }));
    }
    // Keep-alives draw the last picture again but are not counted as draws.
    EXPECT_EQ(stats->snapshot().draws, 0);
    EXPECT_EQ(offscreen->lastPresented().pixel(3, 3), 0xFF00FF00u);
}

TEST_F(PresentationDriverTest, ADrawThatDrawsNothingFreesItsEntryAtOnce) {
    // Without content every draw returns none, and presentations would never be reported.
    auto silent = std::make_shared<gltest::RecordingDrawableSource>(offscreen, true, clock);
    start(silent);
    // The configure's redraw, then two keep-alive attempts. A kept entry would stay until its
    // deadline, two refreshes and 30 ms later, which the clock never reaches here.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The attempt took a drawable, then the driver went back to waiting.
        ASSERT_TRUE(eventually([&] { return silent->handedOut() == attempt + 1; }));
        ASSERT_TRUE(waitsUntil(clock->now() + PresentationDriver::keepAliveWait));
        EXPECT_EQ(driver->inFlightCount(), 0u);
        clock->advance(PresentationDriver::keepAliveWait);
    }
    EXPECT_EQ(silent->presents(), 0u);
}

// Draws that are never reported presented hold their places until their deadlines: two
// refreshes after an immediate present.
struct LimitCase {
    const char* name;
    bool smoothMotion;
    std::size_t limit;
};

class PresentationDriverLimit : public PresentationDriverTest,
                                public ::testing::WithParamInterface<LimitCase> {};

TEST_P(PresentationDriverLimit, AtTheLimitDrawingResumesAtTheEarliestDeadline) {
    const LimitCase& c = GetParam();
    auto capture = platform::CapturingLogSink::install();
    renderer->setPacesFrames(c.smoothMotion);
    auto silent = std::make_shared<gltest::RecordingDrawableSource>(offscreen, true, clock);
    start(silent);
    // Frames received 100 ms ago are late: drawn and presented at once, paced or not.
    const std::uint64_t age = 100 * ms;
    for (std::uint64_t id = 1; id <= c.limit; ++id) {
        submit(id, 0x808080, age);
        ASSERT_TRUE(eventually([&] { return silent->presents() == id; })) << id;
    }
    submit(c.limit + 1, 0x808080, age);
    const std::uint64_t r = static_cast<std::uint64_t>(renderer->refreshInterval() * 1e9);
    const std::uint64_t deadline = clock->now() + 2 * r;
    ASSERT_TRUE(waitsUntil(deadline));
    std::this_thread::sleep_for(aWhile);
    EXPECT_EQ(silent->presents(), c.limit);
    EXPECT_EQ(driver->inFlightCount(), c.limit);

    clock->set(deadline);
    ASSERT_TRUE(eventually([&] { return silent->presents() == c.limit + 1; }));
    EXPECT_EQ(driver->inFlightCount(), 1u);
    for (std::uint64_t requested : silent->requestedTimes()) {
        EXPECT_EQ(requested, 0u);
    }
    std::uint64_t dropped = 0;
    const std::regex line("([0-9]+) drawable\\(s\\) never reported presented; drawing on");
    for (const auto& entry : capture->entries()) {
        std::smatch match;
        if (entry.category == platform::LogCategory::render && entry.level == platform::LogLevel::debug &&
            std::regex_match(entry.message, match, line)) {
            dropped += std::stoull(match[1]);
        }
    }
    EXPECT_EQ(dropped, c.limit);
}

INSTANTIATE_TEST_SUITE_P(InFlight, PresentationDriverLimit,
                         ::testing::Values(LimitCase{"TwoWithoutSmoothMotion", false, 2},
                                           LimitCase{"ThreeWithSmoothMotion", true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresentationDriverTest, APacedFrameIsDrawnWhenDueAndPresentedAtItsTarget) {
    renderer->setPacesFrames(true);
    renderer->setPacingFloorNanos(30 * ms);
    // 1/64 s is exact in nanoseconds.
    renderer->setRefreshInterval(1.0 / 64);
    const std::uint64_t r = 15'625'000;
    auto recording = std::make_shared<gltest::RecordingDrawableSource>(offscreen, false, clock);
    start(recording);
    const std::uint64_t received = clock->now();
    submit(1, 0xFF0000);
    // Aimed at receipt + 30 ms, drawn one refresh earlier.
    const std::uint64_t target = received + 30 * ms;
    ASSERT_TRUE(waitsUntil(target - r));
    clock->set(target - r - 1);
    std::this_thread::sleep_for(aWhile);
    EXPECT_EQ(recording->presents(), 0u);
    clock->set(target - r);
    ASSERT_TRUE(eventually([&] { return recording->presents() == 1; }));
    EXPECT_EQ(recording->requestedTimes(), std::vector<std::uint64_t>{target});
    EXPECT_EQ(recording->presentTimes(), std::vector<std::uint64_t>{target - r});
}

TEST_F(PresentationDriverTest, PausedFramesAreAbsorbedAndShownOnResume) {
    submit(1, 0xFF0000);
    start(offscreen);
    ASSERT_TRUE(eventually([&] { return offscreen->presentedCount() == 1; }));
    driver->setPaused(true);
    submit(2, 0x0000FF);
    submit(3, 0x00FF00);
    ASSERT_TRUE(eventually([&] { return renderer->pendingFrames() == 0; }));
    // Nothing drawn while paused, not even keep-alives, and the slots came back.
    clock->advance(3 * PresentationDriver::keepAliveWait);
    std::this_thread::sleep_for(aWhile);
    EXPECT_EQ(offscreen->presentedCount(), 1u);
    EXPECT_EQ(offscreen->lastPresented().pixel(1, 1), 0xFFFF0000u);
    EXPECT_EQ(stats->snapshot().presentedFrames, 1);
    driver->setPaused(false);
    ASSERT_TRUE(eventually([&] { return offscreen->presentedCount() == 2; }));
    EXPECT_EQ(offscreen->lastPresented().pixel(1, 1), 0xFF00FF00u);
    // Resuming asks for a redraw, which counts as a draw; a keep-alive would not. Frames 2 and
    // 3 were absorbed: never counted as presented.
    const auto resumed = stats->snapshot();
    EXPECT_EQ(resumed.draws, 1);
    EXPECT_EQ(resumed.presentedFrames, 0);
}

TEST_F(PresentationDriverTest, StopEndsTheThreadPromptly) {
    start(offscreen);
    ASSERT_TRUE(waitsUntil(clock->now() + PresentationDriver::keepAliveWait));
    const auto before = std::chrono::steady_clock::now();
    driver->stop();
    // However loaded the machine, far less than the keep-alive wait would take in real time.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    // Submissions after the stop wake nobody.
    submit(1, 0xFFFFFF);
    clock->advance(PresentationDriver::keepAliveWait);
    std::this_thread::sleep_for(aWhile);
    EXPECT_EQ(offscreen->presentedCount(), 0u);
}

} // namespace
} // namespace orvane::receiver::gl
