#include "receiver/gl/PresentationDriver.h"

#include "GlTestSupport.h"
#include "platform/CapturingLogSink.h"
#include "platform/ThreadName.h"

#include <gtest/gtest.h>
#include <regex>

namespace orvane::receiver::gl {
namespace {

using fakes::eventually;
using gltest::PaintedRect;
using gltest::paintFrame;
using platform::HostTime;

class PresentationDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = GlDevice::create(EglDisplay::surfaceless());
        renderer = std::make_shared<FrameRenderer>(stats, device);
        offscreen = std::make_shared<OffscreenDrawableSource>(device, 32, 32);
        renderer->configure(32, 32);
    }
    void TearDown() override {
        if (driver) {
            driver->stop();
        }
    }

    void start(std::shared_ptr<DrawableSource> source) {
        driver = std::make_shared<PresentationDriver>(std::move(source), renderer);
        driver->start();
    }

    void submit(std::uint64_t id, std::uint32_t colour) {
        FrameSlotRef slot = renderer->acquireSlot();
        ASSERT_TRUE(slot);
        renderer->submit(paintFrame(slot, id, {{0, 0, 32, 32, colour, {}}}));
    }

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

TEST_F(PresentationDriverTest, IdleDriverRedrawsAboutEveryQuarterSecond) {
    submit(1, 0x00FF00);
    start(offscreen);
    ASSERT_TRUE(eventually([&] { return offscreen->presentedCount() == 1; }));
    std::uint64_t last = offscreen->presentedCount();
    const auto snapshotBefore = stats->snapshot();
    EXPECT_EQ(snapshotBefore.draws, 1);
    // Watch the next keep-alives. A busy machine makes them late, never early, so the test
    // checks their spacing rather than how many fit into a fixed time.
    std::vector<std::chrono::steady_clock::time_point> keepAlives;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (keepAlives.size() < 4 && std::chrono::steady_clock::now() < limit) {
        const std::uint64_t count = offscreen->presentedCount();
        for (; last < count; ++last) {
            keepAlives.push_back(std::chrono::steady_clock::now());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(keepAlives.size(), 4u);
    // Each follows a quarter of a second with nothing to do: on average at least 200 ms apart
    // (a missing idle wait would redraw within milliseconds). Only the span is checked, as
    // completions on a loaded machine may be seen late one by one.
    EXPECT_GE(keepAlives[3] - keepAlives[0], std::chrono::milliseconds(600));
    // Keep-alives draw the last picture again but are not counted as draws.
    EXPECT_EQ(stats->snapshot().draws, 0);
    EXPECT_EQ(offscreen->lastPresented().pixel(3, 3), 0xFF00FF00u);
}

TEST_F(PresentationDriverTest, ADrawThatDrawsNothingFreesItsEntryAtOnce) {
    // Without content every draw returns none; presentations are never reported either way.
    auto silent = std::make_shared<gltest::SilentDrawableSource>(offscreen);
    start(silent);
    // An entry exists while a draw runs; a kept one would stay until its deadline, two refreshes
    // and 30 ms later.
    std::chrono::steady_clock::duration longest{};
    std::optional<std::chrono::steady_clock::time_point> since;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < end) {
        const auto now = std::chrono::steady_clock::now();
        if (driver->inFlightCount() == 0) {
            since.reset();
        } else {
            since = since.value_or(now);
            longest = std::max(longest, now - *since);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_LT(longest, std::chrono::milliseconds(20));
    EXPECT_EQ(driver->inFlightCount(), 0u);
    EXPECT_TRUE(silent->presentTimes().empty());
}

TEST_F(PresentationDriverTest, WithoutPresentationReportsDrawingResumesAtTheEarliestDeadline) {
    auto capture = platform::CapturingLogSink::install();
    auto silent = std::make_shared<gltest::SilentDrawableSource>(offscreen);
    start(silent);
    // Frames keep coming; no drawable is ever reported presented.
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (std::uint64_t id = 1; feeding; ++id) {
            FrameSlotRef slot = renderer->acquireSlot();
            if (!slot) {
                return;
            }
            renderer->submit(paintFrame(slot, id, {{0, 0, 32, 32, 0x808080, {}}}));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // At least 400 ms, and long enough for four draws however slow the machine is.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (silent->presentTimes().size() < 4 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    driver->stop();
    feeding = false;
    renderer->shutdown();
    feeder.join();

    const auto presents = silent->presentTimes();
    ASSERT_GE(presents.size(), 4u);
    const std::uint64_t r = static_cast<std::uint64_t>(renderer->refreshInterval() * 1e9);
    // Two in flight at most: every third draw waited for the first one's deadline, two
    // refreshes after it was drawn (less the time the draw itself took).
    for (std::size_t i = 2; i < presents.size(); ++i) {
        EXPECT_GE(presents[i] - presents[i - 2], 2 * r - 3'000'000) << i;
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
    EXPECT_EQ(dropped + driver->inFlightCount(), presents.size());
}

TEST_F(PresentationDriverTest, PausedFramesAreAbsorbedAndShownOnResume) {
    submit(1, 0xFF0000);
    start(offscreen);
    ASSERT_TRUE(eventually([&] { return offscreen->presentedCount() >= 1; }));
    driver->setPaused(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint64_t pausedAt = offscreen->presentedCount();
    submit(2, 0x0000FF);
    submit(3, 0x00FF00);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Nothing drawn while paused, not even keep-alives, and the slots came back.
    EXPECT_EQ(offscreen->presentedCount(), pausedAt);
    EXPECT_EQ(offscreen->lastPresented().pixel(1, 1), 0xFFFF0000u);
    EXPECT_EQ(stats->snapshot().presentedFrames, 1);
    driver->setPaused(false);
    ASSERT_TRUE(eventually([&] { return offscreen->presentedCount() > pausedAt; }));
    EXPECT_EQ(offscreen->lastPresented().pixel(1, 1), 0xFF00FF00u);
    // Resuming asks for a redraw, which counts as a draw; a keep-alive would not. Frames 2 and
    // 3 were absorbed: never counted as presented.
    const auto resumed = stats->snapshot();
    EXPECT_EQ(resumed.draws, 1);
    EXPECT_EQ(resumed.presentedFrames, 0);
}

TEST_F(PresentationDriverTest, StopEndsTheThreadPromptly) {
    start(offscreen);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto before = std::chrono::steady_clock::now();
    driver->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150));
    // Submissions after the stop wake nobody.
    submit(1, 0xFFFFFF);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(offscreen->presentedCount(), 0u);
}

} // namespace
} // namespace orvane::receiver::gl
