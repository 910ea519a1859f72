/*
 * Runs a picture ring on a real GL device but a fake clock, so that each test decides when a
 * presented picture falls due. The test's thread takes drawables and presents them; the queued
 * swaps reach the recording target on another thread, which notes the index, gives the picture
 * back and calls the handlers. Results therefore cross threads, and the tests wait with
 * eventually() before comparing them. A target gets swaps only once start() has been given it.
 */
#include "receiver/gl/PictureRing.h"

#include "fakes/Eventually.h"
#include "fakes/FakeHostClock.h"
#include "receiver/gl/GlDevice.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::receiver::gl {
namespace {

using fakes::eventually;

// A window that keeps no picture: it notes what it was given, in order, and hands it back at once.
class RecordingTarget : public PictureRing::Target {
public:
    explicit RecordingTarget(PictureRing& ring)
        : ring_(ring) {}

    void show(PictureRing::Swap swap) override {
        // Waited for before the lock is taken, so a test calling shown() meanwhile is not held up
        // by the drawing.
        ring_.waitForDrawing(swap);
        {
            std::lock_guard guard(mutex_);
            shown_.push_back(swap.index);
            thread_ = std::this_thread::get_id();
        }
        // A black swap has index -1 and no picture to give back.
        if (swap.index >= 0) {
            ring_.release(swap.index, nullptr);
        }
        // The fixed time 1 marks a swap that was shown; one dropped by stop() reports 0 instead.
        for (const auto& handler : swap.handlers) {
            handler(1);
        }
    }
    std::vector<int> shown() {
        std::lock_guard guard(mutex_);
        return shown_;
    }
    std::thread::id thread() {
        std::lock_guard guard(mutex_);
        return thread_;
    }

private:
    PictureRing& ring_;
    std::mutex mutex_;
    std::vector<int> shown_;
    std::thread::id thread_;
};

class PictureRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = GlDevice::create(EglDisplay::surfaceless());
        ring = std::make_shared<PictureRing>(device, clock);
        target = std::make_unique<RecordingTarget>(*ring);
    }
    // The target is declared after the ring and so destroyed first: the ring must have stopped
    // calling show() by then.
    void TearDown() override { ring->stop(); }

    // Draws nothing into the drawable and presents it at a host time; its index shows in the
    // target's list as the order of presents.
    void present(Drawable& drawable, std::uint64_t at) {
        // A failed assertion here leaves only this helper; the calling test runs on.
        auto binding = device->drawingContext().bind();
        ASSERT_TRUE(binding.ok());
        drawable.prepare();
        drawable.presentAt(at);
    }

    std::shared_ptr<fakes::FakeHostClock> clock = std::make_shared<fakes::FakeHostClock>();
    std::shared_ptr<GlDevice> device;
    std::shared_ptr<PictureRing> ring;
    std::unique_ptr<RecordingTarget> target;
};

TEST_F(PictureRingTest, PicturesAreHandedOutOnlyWithASizeAndUntilTheRingCloses) {
    EXPECT_FALSE(ring->nextDrawable(ring));
    EXPECT_FALSE(ring->resize(0, 10));
    EXPECT_TRUE(ring->resize(64, 32));
    EXPECT_FALSE(ring->resize(64, 32));
    std::vector<std::shared_ptr<Drawable>> taken;
    for (int i = 0; i < PictureRing::pictureCount; ++i) {
        taken.push_back(ring->nextDrawable(ring));
        ASSERT_TRUE(taken.back());
    }
    // All of them on their way: none is free.
    EXPECT_FALSE(ring->nextDrawable(ring));
    // One never presented is free again.
    taken.pop_back();
    EXPECT_TRUE(ring->nextDrawable(ring));
    // Closed while pictures are still out: those let go afterwards must not be handed out again.
    ring->close();
    taken.clear();
    EXPECT_FALSE(ring->nextDrawable(ring));
}

TEST_F(PictureRingTest, AHeldPictureHoldsTheOnesBehindItAndTheyGoInOrder) {
    ring->resize(64, 32);
    ring->start(*target);
    auto first = ring->nextDrawable(ring);
    auto second = ring->nextDrawable(ring);
    ASSERT_TRUE(first && second);
    std::vector<std::uint64_t> presented;
    std::mutex presentedMutex;
    for (auto* drawable : {first.get(), second.get()}) {
        drawable->addPresentedHandler([&](std::uint64_t time) {
            std::lock_guard guard(presentedMutex);
            presented.push_back(time);
        });
    }
    // 16 ms ahead on a clock that moves only when told to, so the first swap stays held.
    const std::uint64_t due = clock->now() + 16'000'000;
    present(*first, due);
    // Due at once, but behind a held one.
    present(*second, 0);
    ring->queueSwap(PictureRing::Swap{}); // and a black one
    ASSERT_TRUE(eventually([&] { return clock->hasWaiterFor(due); }));
    EXPECT_TRUE(target->shown().empty());
    EXPECT_EQ(ring->queuedSwaps(), 3u);

    // One nanosecond short of the deadline nothing may be shown, so this wait is expected to run
    // its full 30 ms.
    clock->set(due - 1);
    EXPECT_FALSE(eventually([&] { return !target->shown().empty(); }, std::chrono::milliseconds(30)));
    clock->set(due);
    ASSERT_TRUE(eventually([&] { return target->shown().size() == 3; }));
    // The pictures' indices in the order they were handed out, then -1 for the black swap.
    EXPECT_EQ(target->shown(), (std::vector<int>{0, 1, -1}));
    EXPECT_NE(target->thread(), std::this_thread::get_id());
    EXPECT_EQ(ring->queuedSwaps(), 0u);
    std::lock_guard guard(presentedMutex);
    EXPECT_EQ(presented, (std::vector<std::uint64_t>{1, 1}));
}

TEST_F(PictureRingTest, TheAgeCountsThePresentsOfTheRingsPicturesOnly) {
    ring->resize(64, 32);
    ring->start(*target);
    auto drawable = ring->nextDrawable(ring);
    ASSERT_TRUE(drawable);
    EXPECT_EQ(drawable->age(), 0); // a new texture holds nothing
    present(*drawable, 0);
    drawable.reset();
    // A black picture of the window in between is no present of the ring's.
    ring->queueSwap(PictureRing::Swap{});
    ASSERT_TRUE(eventually([&] { return target->shown().size() == 2; }));
    auto again = ring->nextDrawable(ring);
    ASSERT_TRUE(again);
    // Two swaps were shown, but only the picture's own present counts: 1, where counting the black
    // one too would give 2.
    EXPECT_EQ(again->age(), 1);
    // Another size: the texture is made anew.
    ring->resize(32, 32);
    // Let go only after the resize, so that a picture of the old size comes back to a ring of the
    // new one.
    again.reset();
    auto resized = ring->nextDrawable(ring);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->age(), 0);
}

TEST_F(PictureRingTest, SwapsStillHeldWhenTheRingStopsAreDropped) {
    ring->resize(64, 32);
    ring->start(*target);
    std::vector<std::uint64_t> presented;
    {
        auto drawable = ring->nextDrawable(ring);
        ASSERT_TRUE(drawable);
        drawable->addPresentedHandler([&](std::uint64_t time) { presented.push_back(time); });
        // Due in ten seconds that the clock never reaches, so only stop() can end the wait.
        present(*drawable, clock->now() + 10'000'000'000ULL);
    }
    ASSERT_TRUE(eventually([&] { return clock->deadlines().size() == 1; }));
    ring->stop();
    // Read without a lock: the handler must have been called, with 0, by the time stop() returns.
    EXPECT_EQ(presented, std::vector<std::uint64_t>{0});
    EXPECT_TRUE(target->shown().empty());
    EXPECT_EQ(ring->queuedSwaps(), 0u);
}

} // namespace
} // namespace orvane::receiver::gl
