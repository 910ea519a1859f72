#include "GlTestSupport.h"
#include "fakes/FakeHostClock.h"
#include "platform/CapturingLogSink.h"
#include "receiver/gl/RendererError.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>
#include <type_traits>

namespace orvane::receiver::gl {
namespace {

using fakes::eventually;
using gltest::drawAndWait;
using gltest::DrawOutcome;
using gltest::PaintedRect;
using gltest::paintFrame;
using platform::HostTime;

constexpr std::uint32_t black = 0xFF000000;
constexpr std::uint32_t red = 0x00FF0000;
constexpr std::uint32_t green = 0x0000FF00;
constexpr std::uint32_t blue = 0x000000FF;
constexpr std::uint32_t white = 0x00FFFFFF;
constexpr std::uint32_t opaque(std::uint32_t colour) {
    return colour | 0xFF000000;
}

// A colour that tells every pixel of a large picture from its neighbours.
std::uint32_t positionPattern(int x, int y) {
    return static_cast<std::uint32_t>((x & 0xFF) | (y & 0xFF) << 8 | ((x >> 8) | (y >> 8) << 4) << 16);
}

// Only through create: completions and presentations reach the renderer through weak references,
// which a renderer made any other way would not have.
static_assert(!std::is_constructible_v<FrameRenderer, std::shared_ptr<measurement::ReceiverStats>,
                                       std::shared_ptr<GlDevice>, std::shared_ptr<platform::HostClock>>);

struct Recorded {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> presented;
    std::vector<link::FrameTimingMessage> timings;
};

class FrameRendererTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        GlDevice::Options options;
        options.useBufferStorage = GetParam();
        device = GlDevice::create(EglDisplay::surfaceless(), options);
        ASSERT_EQ(device->persistentBuffers(), GetParam());
        renderer = FrameRenderer::create(stats, device, clock);
        renderer->setOnPresented([this](std::uint64_t id, std::uint64_t glass) {
            std::lock_guard guard(recorded.mutex);
            recorded.presented.emplace_back(id, glass);
        });
        renderer->setOnFrameTiming([this](const link::FrameTimingMessage& message) {
            std::lock_guard guard(recorded.mutex);
            recorded.timings.push_back(message);
        });
    }

    void useDrawableSize(int width, int height) {
        source = std::make_shared<OffscreenDrawableSource>(device, width, height);
    }

    ReceivedFrame frame(std::uint64_t id, const std::vector<PaintedRect>& rects,
                        std::optional<std::uint64_t> receivedTime = std::nullopt,
                        std::uint64_t captureTime = 0) {
        FrameSlotRef slot = renderer->acquireSlot();
        EXPECT_TRUE(slot);
        return paintFrame(*renderer, slot, id, rects, receivedTime.value_or(clock->now()), captureTime);
    }

    DrawOutcome draw() { return drawAndWait(*renderer, *source); }
    // A draw whose paced present is recorded and done at once: on the fake clock a requested
    // time means nothing to the GPU.
    DrawOutcome drawRecorded(std::shared_ptr<gltest::RecordingDrawable>& drawable) {
        drawable = std::make_shared<gltest::RecordingDrawable>(source->nextDrawable(), false);
        drawable->presentsAtOnce = true;
        return drawAndWait(*renderer, drawable);
    }

    // The renderer's clock stands still unless a test moves it; it starts at the real host time
    // so that presented times (real) come after draw times.
    std::shared_ptr<fakes::FakeHostClock> clock = std::make_shared<fakes::FakeHostClock>(HostTime::now());

    std::shared_ptr<measurement::ReceiverStats> stats = std::make_shared<measurement::ReceiverStats>();
    std::shared_ptr<GlDevice> device;
    std::shared_ptr<FrameRenderer> renderer;
    std::shared_ptr<OffscreenDrawableSource> source;
    Recorded recorded;
};

INSTANTIATE_TEST_SUITE_P(SlotMemory, FrameRendererTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "PersistentBuffers" : "HostMemory"; });

TEST_P(FrameRendererTest, FullHeightSurfaceIsDrawnOneToOneWithTheTopRowsBlack) {
    useDrawableSize(3456, 2234);
    renderer->configure(3456, 2160);
    renderer->submit(frame(1, {{0, 0, 3456, 2160, 0, positionPattern}}));
    const auto outcome = draw();
    ASSERT_EQ(outcome.result, std::optional<std::uint64_t>(0));
    ASSERT_TRUE(outcome.presentedCalled);

    const auto picture = source->lastPresented();
    ASSERT_EQ(picture.width, 3456);
    ASSERT_EQ(picture.height, 2234);
    int wrong = 0;
    for (int y = 0; y < 2234; ++y) {
        for (int x = 0; x < 3456; ++x) {
            const std::uint32_t expected = y < 74 ? black : opaque(positionPattern(x, y - 74));
            if (picture.pixel(x, y) != expected && ++wrong <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << picture.pixel(x, y)
                              << ", expected " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_P(FrameRendererTest, SmallerSurfaceIsScaledAndRestsOnTheBottomEdge) {
    useDrawableSize(3456, 2234);
    renderer->configure(1920, 1080);
    // Left half red, right half blue: linear filtering keeps uniform areas exact.
    renderer->submit(frame(1, {{0, 0, 960, 1080, red, {}}, {960, 0, 960, 1080, blue, {}}}));
    ASSERT_TRUE(draw().presentedCalled);

    const auto picture = source->lastPresented();
    ASSERT_EQ(picture.height, 2234);
    // 1.8 × 1920 = 3456 wide, 1.8 × 1080 = 1944 high, from y 290 down to the bottom edge.
    for (int x : {0, 1000, 1727, 1728, 2500, 3455}) {
        EXPECT_EQ(picture.pixel(x, 289), black) << x;
        EXPECT_EQ(picture.pixel(x, 0), black) << x;
    }
    for (int y : {290, 291, 1200, 2233}) {
        EXPECT_EQ(picture.pixel(0, y), opaque(red)) << y;
        EXPECT_EQ(picture.pixel(1700, y), opaque(red)) << y;
        EXPECT_EQ(picture.pixel(1760, y), opaque(blue)) << y;
        EXPECT_EQ(picture.pixel(3455, y), opaque(blue)) << y;
    }
    // The seam is blended, which nearest sampling would not do.
    const std::uint32_t seam = picture.pixel(1728, 1200);
    EXPECT_NE(seam, opaque(red));
    EXPECT_NE(seam, opaque(blue));
}

TEST_P(FrameRendererTest, NarrowerSurfaceIsCentredHorizontally) {
    useDrawableSize(400, 200);
    renderer->configure(100, 100);
    renderer->submit(frame(1, {{0, 0, 100, 100, green, {}}}));
    ASSERT_TRUE(draw().presentedCalled);
    // s = 2: 200 × 200 at x 100.
    const auto picture = source->lastPresented();
    EXPECT_EQ(picture.pixel(99, 100), black);
    EXPECT_EQ(picture.pixel(100, 100), opaque(green));
    EXPECT_EQ(picture.pixel(299, 0), opaque(green));
    EXPECT_EQ(picture.pixel(300, 100), black);
}

TEST_P(FrameRendererTest, LaterRectanglesAndFramesWinWhereTheyOverlap) {
    useDrawableSize(200, 200);
    renderer->configure(200, 200);
    // Exactly one display's worth of payload: the lower half white, then two overlapping squares.
    renderer->submit(
        frame(1, {{0, 100, 200, 100, white, {}}, {0, 0, 100, 100, red, {}}, {50, 50, 100, 100, green, {}}}));
    // A second frame applied by the same draw overrides the first where it overlaps.
    renderer->submit(frame(2, {{140, 140, 40, 40, blue, {}}}));
    ASSERT_TRUE(draw().presentedCalled);
    const auto picture = source->lastPresented();
    EXPECT_EQ(picture.pixel(25, 25), opaque(red));
    EXPECT_EQ(picture.pixel(75, 75), opaque(green));
    EXPECT_EQ(picture.pixel(99, 99), opaque(green));
    EXPECT_EQ(picture.pixel(75, 125), opaque(green));
    EXPECT_EQ(picture.pixel(145, 145), opaque(blue));
    EXPECT_EQ(picture.pixel(135, 135), opaque(green));
    EXPECT_EQ(picture.pixel(190, 190), opaque(white));
    EXPECT_EQ(picture.pixel(10, 190), opaque(white));
    EXPECT_EQ(picture.pixel(175, 25), black);
}

TEST_P(FrameRendererTest, NothingButBlackBeforeTheFirstFrame) {
    useDrawableSize(64, 64);
    renderer->configure(64, 64);
    // The configure asks for a redraw, and the idle driver for keep-alives: neither shows anything.
    EXPECT_EQ(renderer->nextDrawTime(), std::optional<std::uint64_t>(0));
    EXPECT_FALSE(draw().result);
    renderer->setNeedsKeepAlive();
    EXPECT_FALSE(draw().result);
    EXPECT_EQ(source->presentedCount(), 0u);

    // The first frame covers a corner only; the rest of the picture is black, not stale memory.
    renderer->submit(frame(1, {{10, 10, 20, 20, white, {}}}));
    ASSERT_TRUE(draw().presentedCalled);
    const auto picture = source->lastPresented();
    int wrong = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool inside = x >= 10 && x < 30 && y >= 10 && y < 30;
            wrong += picture.pixel(x, y) != (inside ? opaque(white) : black);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_P(FrameRendererTest, DrawBeforeTheFirstFrameLeavesTheDrawableUnused) {
    useDrawableSize(64, 64);
    renderer->configure(64, 64);
    auto recording = std::make_shared<gltest::RecordingDrawable>(source->nextDrawable(), false);
    bool called = false;
    EXPECT_FALSE(renderer->draw(recording, [&] { called = true; }));
    EXPECT_EQ(recording->prepared, 0);
    EXPECT_EQ(recording->handlers, 0);
    EXPECT_EQ(recording->presents, 0);
    EXPECT_FALSE(called);
    // Nothing is due any more.
    EXPECT_FALSE(renderer->nextDrawTime());
}

TEST_P(FrameRendererTest, WithoutSmoothMotionOneDrawTakesEveryPendingFrame) {
    useDrawableSize(64, 64);
    renderer->configure(64, 64);
    renderer->recordTiming(10);
    const std::uint64_t first = clock->now() - 5000;
    renderer->submit(frame(7, {{0, 0, 64, 64, red, {}}}, first));
    renderer->submit(frame(8, {{0, 0, 32, 32, green, {}}}, first + 1000));
    EXPECT_EQ(renderer->nextDrawTime(), std::optional<std::uint64_t>(0));
    const auto outcome = draw();
    ASSERT_EQ(outcome.result, std::optional<std::uint64_t>(0));
    ASSERT_TRUE(outcome.presentedCalled);
    EXPECT_FALSE(renderer->nextDrawTime());

    const auto snapshot = stats->snapshot();
    EXPECT_EQ(snapshot.draws, 1);
    EXPECT_EQ(snapshot.presentedFrames, 2);
    EXPECT_EQ(snapshot.pacing, 0);
    std::lock_guard guard(recorded.mutex);
    ASSERT_EQ(recorded.presented.size(), 1u);
    EXPECT_EQ(recorded.presented[0].first, 8u);
    EXPECT_EQ(recorded.presented[0].second, source->lastPresentedTime());
    ASSERT_EQ(recorded.timings.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& message = recorded.timings[i];
        EXPECT_EQ(message.frameID, 7u + i);
        EXPECT_EQ(message.drawnTogether, 2);
        EXPECT_FALSE(message.paced);
        EXPECT_EQ(message.targetAfterDrawTenths, 0);
        EXPECT_EQ(message.drawTime, clock->now());
        EXPECT_EQ(message.receivedBeforeDrawMicros, 5 - i);
        EXPECT_GE(message.glassAfterDrawMicros, 0);
        EXPECT_EQ(message.glassAfterDrawMicros,
                  static_cast<std::int32_t>((source->lastPresentedTime() - message.drawTime) / 1000));
    }
}

TEST_P(FrameRendererTest, TimingMessagesOnlyWhileTheWindowIsOpen) {
    useDrawableSize(16, 16);
    renderer->configure(16, 16);
    renderer->submit(frame(1, {{0, 0, 16, 16, red, {}}}));
    ASSERT_TRUE(draw().presentedCalled);
    renderer->recordTiming(0.05);
    clock->advance(49'999'999);
    renderer->submit(frame(2, {{0, 0, 16, 16, green, {}}}));
    ASSERT_TRUE(draw().presentedCalled);
    clock->advance(1);
    renderer->submit(frame(3, {{0, 0, 16, 16, blue, {}}}));
    ASSERT_TRUE(draw().presentedCalled);
    std::lock_guard guard(recorded.mutex);
    ASSERT_EQ(recorded.timings.size(), 1u);
    EXPECT_EQ(recorded.timings[0].frameID, 2u);
    EXPECT_EQ(recorded.presented.size(), 3u);
}

TEST_P(FrameRendererTest, SmoothMotionHoldsAFrameUntilOneRefreshBeforeItsTarget) {
    useDrawableSize(16, 16);
    renderer->configure(16, 16);
    // 1/64 s is exact in nanoseconds.
    renderer->setRefreshInterval(1.0 / 64);
    const std::uint64_t refresh = 15'625'000;
    // A floor of 30 ms holds the margin there whatever the pacer measured.
    renderer->setPacingFloorNanos(30'000'000);
    renderer->setPacesFrames(true);
    renderer->recordTiming(10);
    EXPECT_FALSE(draw().result); // the configure's redraw, before any content

    const std::uint64_t received = clock->now();
    renderer->submit(frame(1, {{0, 0, 16, 16, red, {}}}, received, received - 5'000'000));
    // The only transit is the smallest: the target is receipt + the 30 ms margin.
    const std::uint64_t target = received + 30'000'000;
    ASSERT_EQ(renderer->nextDrawTime(), std::optional<std::uint64_t>(target - refresh));
    // Not due yet (0.5 ms early counts as due): nothing to draw, the drawable unused.
    clock->set(target - refresh - FrameRenderer::dueSlack - 1);
    std::shared_ptr<gltest::RecordingDrawable> early;
    EXPECT_FALSE(drawRecorded(early).result);
    EXPECT_EQ(early->prepared, 0);

    clock->set(target - refresh - FrameRenderer::dueSlack);
    std::shared_ptr<gltest::RecordingDrawable> drawable;
    const auto outcome = drawRecorded(drawable);
    ASSERT_EQ(outcome.result, std::optional<std::uint64_t>(target));
    ASSERT_TRUE(outcome.presentedCalled);
    EXPECT_EQ(drawable->requestedAt, target);
    EXPECT_EQ(source->lastPresented().pixel(8, 8), opaque(red));
    EXPECT_EQ(stats->snapshot().pacing, 30);
    std::lock_guard guard(recorded.mutex);
    ASSERT_EQ(recorded.timings.size(), 1u);
    EXPECT_TRUE(recorded.timings[0].paced);
    EXPECT_EQ(recorded.timings[0].drawTime, target - refresh - FrameRenderer::dueSlack);
    // 16.125 ms ahead of the draw.
    EXPECT_EQ(recorded.timings[0].targetAfterDrawTenths, 161);
}

TEST_P(FrameRendererTest, SmoothMotionPresentsAtOnceWhenTheTargetIsWithinAMillisecond) {
    useDrawableSize(16, 16);
    renderer->configure(16, 16);
    renderer->setPacingFloorNanos(30'000'000);
    renderer->setPacesFrames(true);
    const std::uint64_t received = clock->now();
    renderer->submit(frame(1, {{0, 0, 16, 16, red, {}}}, received, received - 5'000'000));
    const std::uint64_t target = received + 30'000'000;
    struct Case {
        std::uint64_t drawAt;
        std::optional<std::uint64_t> result;
    };
    // A draw that runs late presents at once once its target is no more than 1 ms away.
    const Case cases[] = {{target - FrameRenderer::presentLead - 1, target},
                          {target - FrameRenderer::presentLead, 0}};
    std::uint64_t id = 1;
    for (const Case& c : cases) {
        renderer->submit(frame(++id, {{0, 0, 16, 16, green, {}}}, received, received - 5'000'000));
        clock->set(c.drawAt);
        std::shared_ptr<gltest::RecordingDrawable> drawable;
        EXPECT_EQ(drawRecorded(drawable).result, c.result) << c.drawAt - received;
    }
}

TEST_P(FrameRendererTest, SmoothMotionAlignsTargetsToRefreshesAndHoldsAtMostThirtyMilliseconds) {
    useDrawableSize(16, 16);
    renderer->configure(16, 16);
    renderer->setPacesFrames(true);
    renderer->setPacingFloorNanos(30'000'000);
    auto ticks = std::make_shared<DisplayTicks>();
    renderer->setDisplayTicks(ticks);
    const std::uint64_t received = clock->now();
    const std::uint64_t refresh = static_cast<std::uint64_t>(FrameRenderer::initialRefreshInterval * 1e9);
    renderer->submit(frame(1, {{0, 0, 16, 16, red, {}}}, received, 5'000'000));
    EXPECT_FALSE(draw().result); // the configure's redraw, before any content

    struct Case {
        std::uint64_t last;
        std::uint64_t interval;
        std::uint64_t due;
    };
    // Unaligned target: receipt + 30 ms.
    const Case cases[] = {
        // Refreshes every 10 ms from 2 ms after receipt: the first at or after the target is at
        // receipt + 32 ms; aimed 1 ms before it and drawn one refresh earlier.
        {received + 2'000'000, 10'000'000, received + 2'000'000 + 10'000'000 * 3 - 1'000'000 - refresh},
        // A slow display whose next refresh is far off: held no more than 30 ms after receipt.
        {received - 1'000'000, 100'000'000, received + 30'000'000},
    };
    for (const Case& c : cases) {
        ticks->updateNanos(c.last, c.interval);
        EXPECT_EQ(renderer->nextDrawTime(), std::optional<std::uint64_t>(c.due));
    }
}

// One frame update whose capture time jumped by half the range once held every later frame for
// 292 years: the draw asked for a present at that time and the GPU thread waited for it.
TEST_P(FrameRendererTest, AFrameWithAnAbsurdCaptureTimeIsDrawnAtOnceAndHoldsNothingBack) {
    useDrawableSize(16, 16);
    renderer->configure(16, 16);
    renderer->setPacingFloorNanos(30'000'000);
    renderer->setPacesFrames(true);
    renderer->recordTiming(10);
    EXPECT_FALSE(draw().result); // the configure's redraw, before any content
    constexpr std::uint64_t absurd = 4;
    for (std::uint64_t id = 1; id <= 7; ++id) {
        SCOPED_TRACE("frame " + std::to_string(id));
        const std::uint64_t received = clock->now();
        const std::uint64_t capture = received - 5'000'000 + (id == absurd ? 1ULL << 63 : 0);
        const auto colour = static_cast<std::uint32_t>(id * 0x20);
        renderer->submit(frame(id, {{0, 0, 16, 16, colour, {}}}, received, capture));
        const auto due = renderer->nextDrawTime();
        ASSERT_TRUE(due);
        EXPECT_LE(*due, received + 30'000'000);
        clock->set(std::max(received, *due));
        std::shared_ptr<gltest::RecordingDrawable> drawable;
        const auto outcome = drawRecorded(drawable);
        ASSERT_TRUE(outcome.result);
        ASSERT_TRUE(outcome.presentedCalled);
        if (id == absurd) {
            EXPECT_EQ(*outcome.result, 0u) << "held for " << *outcome.result - clock->now() << " ns";
        } else if (*outcome.result != 0) {
            EXPECT_GT(*outcome.result, clock->now());
            EXPECT_LE(*outcome.result, received + 30'000'000) << *outcome.result - received;
        }
        EXPECT_EQ(source->lastPresented().pixel(8, 8), opaque(colour));
        EXPECT_LE(stats->snapshot().pacing, 30);
        clock->advance(2'000'000);
    }
    std::lock_guard guard(recorded.mutex);
    ASSERT_EQ(recorded.timings.size(), 7u);
    for (const auto& timing : recorded.timings) {
        EXPECT_LE(timing.targetAfterDrawTenths, 300) << timing.frameID;
    }
    EXPECT_EQ(recorded.presented.size(), 7u);
}

TEST_P(FrameRendererTest, KeepAliveRedrawsTheLastPictureWithoutCountingADraw) {
    useDrawableSize(32, 32);
    renderer->configure(32, 32);
    renderer->submit(frame(1, {{0, 0, 32, 32, green, {}}}));
    ASSERT_TRUE(draw().presentedCalled);
    EXPECT_EQ(stats->snapshot().draws, 1);
    const std::uint64_t before = source->presentedCount();

    EXPECT_FALSE(renderer->nextDrawTime());
    renderer->setNeedsKeepAlive();
    EXPECT_EQ(renderer->nextDrawTime(), std::optional<std::uint64_t>(0));
    ASSERT_TRUE(draw().presentedCalled);
    EXPECT_EQ(source->presentedCount(), before + 1);
    EXPECT_EQ(source->lastPresented().pixel(16, 16), opaque(green));
    const auto snapshot = stats->snapshot();
    EXPECT_EQ(snapshot.draws, 0);
    EXPECT_EQ(snapshot.presentedFrames, 0);
    std::lock_guard guard(recorded.mutex);
    EXPECT_EQ(recorded.presented.size(), 1u);
}

TEST_P(FrameRendererTest, AFrameOfTheOldSizeIsDroppedAndItsSlotNotReturned) {
    useDrawableSize(64, 64);
    renderer->configure(64, 64);
    renderer->submit(frame(1, {{0, 0, 64, 64, red, {}}}));
    FrameSlotRef lateSlot = renderer->acquireSlot();
    ASSERT_TRUE(lateSlot);
    ReceivedFrame late = paintFrame(*renderer, lateSlot, 2, {{0, 0, 64, 64, green, {}}});

    renderer->configure(32, 16);
    // The pending frame of the old surface went with it; the late one is not applied either.
    renderer->submit(std::move(late));
    EXPECT_FALSE(draw().result);
    renderer->recycle({lateSlot});

    std::vector<FrameSlotRef> slots;
    for (int i = 0; i < FrameRenderer::slotsPerSurface; ++i) {
        slots.push_back(renderer->acquireSlot());
        ASSERT_TRUE(slots.back());
        EXPECT_EQ(slots.back()->capacity(), 32u * 16 * 4);
        EXPECT_NE(slots.back(), lateSlot);
    }
    // Only eight: a ninth waits until shutdown.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        renderer->shutdown();
    });
    EXPECT_FALSE(renderer->acquireSlot());
    closer.join();
}

TEST_P(FrameRendererTest, ConfigureWithTheSameSizeKeepsTheSurface) {
    renderer->configure(16, 16);
    FrameSlotRef slot = renderer->acquireSlot();
    renderer->configure(16, 16);
    renderer->recycle({slot});
    std::vector<FrameSlotRef> slots;
    for (int i = 0; i < FrameRenderer::slotsPerSurface; ++i) {
        slots.push_back(renderer->acquireSlot());
    }
    EXPECT_NE(std::find(slots.begin(), slots.end(), slot), slots.end());
}

TEST_P(FrameRendererTest, ASurfaceThatCannotBeAllocatedKeepsTheOldOne) {
    renderer->configure(16, 16);
    try {
        renderer->configure(device->maxTextureSize() + 1, 16);
        FAIL() << "configure succeeded";
    } catch (const RendererError& error) {
        EXPECT_STREQ(error.what(), "Could not allocate display buffers");
        EXPECT_EQ(error.code(), RendererError::Code::allocationFailed);
    }
    FrameSlotRef slot = renderer->acquireSlot();
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->capacity(), 16u * 16 * 4);
}

// A hello makes only promises for a display of more than 4 MiB: the picture and the slots get
// memory as payloads need it, and a slot that must grow in the middle of a frame keeps the
// payloads it already holds.
TEST_P(FrameRendererTest, SlotMemoryFollowsThePayloadsAndKeepsThemWhenItGrows) {
    auto budget = std::make_shared<FrameMemoryBudget>(1ull << 40);
    auto counted = FrameRenderer::create(stats, device, clock, budget);
    constexpr int width = 2048, height = 2048; // a slot of 16 MiB
    constexpr std::uint64_t picture = std::uint64_t{width} * height * 4;
    useDrawableSize(width, height);
    counted->configure(width, height);
    EXPECT_EQ(budget->used(), 0u); // not even the picture before a payload
    FrameSlotRef slot = counted->acquireSlot();
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->capacity(), picture);
    // A small rectangle first, then one that needs most of the slot.
    counted->submit(paintFrame(*counted, slot, 1, {{0, 0, 8, 8, red, {}}, {0, 100, width, 1500, green, {}}}));
    EXPECT_GE(budget->used(), picture + 8u * 8 * 4 + std::uint64_t{width} * 1500 * 4);
    EXPECT_LE(budget->used(), 2 * picture);
    ASSERT_TRUE(drawAndWait(*counted, *source).presentedCalled);
    const auto shown = source->lastPresented();
    EXPECT_EQ(shown.pixel(3, 3), opaque(red));
    EXPECT_EQ(shown.pixel(7, 7), opaque(red));
    EXPECT_EQ(shown.pixel(1000, 1000), opaque(green));
    EXPECT_EQ(shown.pixel(width - 1, 1599), opaque(green));
    EXPECT_EQ(shown.pixel(20, 20), black);
    counted->shutdown();
}

// Beyond the budget no memory is given, to the picture or to a slot: "Could not allocate
// display buffers". (A display of more than 4 MiB, whose memory comes with its payloads.)
TEST_P(FrameRendererTest, NothingBeyondTheBudget) {
    constexpr std::uint64_t picture = 1280ull * 1024 * 4;
    constexpr std::size_t MiB = 1u << 20;
    auto budget = std::make_shared<FrameMemoryBudget>(picture + MiB);
    auto counted = FrameRenderer::create(stats, device, clock, budget);
    const auto refused = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const RendererError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    // A picture that alone exceeds the budget is refused at the hello.
    EXPECT_EQ(refused([&] { counted->configure(2048, 2048); }), "Could not allocate display buffers");
    counted->configure(1280, 1024);
    EXPECT_EQ(budget->used(), 0u);
    FrameSlotRef slot = counted->acquireSlot();
    ASSERT_TRUE(slot);
    EXPECT_EQ(refused([&] { counted->commit(*slot, 0, MiB); }), "no error");
    EXPECT_EQ(budget->used(), picture + MiB); // the picture came with the first payload
    EXPECT_EQ(refused([&] { counted->commit(*slot, 0, 2 * MiB); }), "Could not allocate display buffers");
    EXPECT_LE(budget->used(), budget->limit());
    counted->recycle({slot});
    counted->shutdown();
}

TEST_P(FrameRendererTest, ShutdownEndsAWaitingAcquireWithinAHundredMilliseconds) {
    renderer->configure(16, 16);
    std::vector<FrameSlotRef> slots;
    for (int i = 0; i < FrameRenderer::slotsPerSurface; ++i) {
        slots.push_back(renderer->acquireSlot());
    }
    std::atomic<bool> returned{false};
    std::chrono::steady_clock::time_point shutdownAt;
    std::chrono::steady_clock::time_point returnedAt;
    std::thread waiter([&] {
        EXPECT_FALSE(renderer->acquireSlot());
        returnedAt = std::chrono::steady_clock::now();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(returned);
    shutdownAt = std::chrono::steady_clock::now();
    renderer->shutdown();
    waiter.join();
    // One wait step of 100 ms at most; the bound leaves room for a heavily loaded machine
    // while still failing a wait that would only end with a free slot or a much longer step.
    EXPECT_LT(returnedAt - shutdownAt, std::chrono::milliseconds(400));
}

TEST_P(FrameRendererTest, SlotsComeBackOnceTheGpuHasCopiedThem) {
    useDrawableSize(16, 16);
    renderer->configure(16, 16);
    std::vector<FrameSlotRef> first;
    for (int i = 0; i < FrameRenderer::slotsPerSurface; ++i) {
        renderer->submit(frame(static_cast<std::uint64_t>(i + 1), {{0, 0, 16, 16, red, {}}}));
    }
    ASSERT_TRUE(draw().presentedCalled);
    // All eight were in one batch and are free again.
    for (int i = 0; i < FrameRenderer::slotsPerSurface; ++i) {
        ASSERT_TRUE(renderer->acquireSlot());
    }
    // Given back twice, a slot is still only one slot.
    renderer->shutdown();
    EXPECT_FALSE(renderer->acquireSlot());
}

TEST_P(FrameRendererTest, AbsorbedFramesShowOnTheNextRedraw) {
    useDrawableSize(16, 16);
    renderer->configure(16, 16);
    renderer->submit(frame(1, {{0, 0, 16, 16, red, {}}}));
    ASSERT_TRUE(draw().presentedCalled);
    const auto before = stats->snapshot();
    EXPECT_EQ(before.draws, 1);

    renderer->submit(frame(2, {{0, 0, 16, 16, blue, {}}}));
    renderer->absorbPending();
    EXPECT_FALSE(renderer->nextDrawTime());
    EXPECT_EQ(source->lastPresented().pixel(8, 8), opaque(red));
    renderer->requestRedraw();
    ASSERT_TRUE(draw().presentedCalled);
    EXPECT_EQ(source->lastPresented().pixel(8, 8), opaque(blue));
    // The absorbed frame is neither counted as drawn nor as presented.
    const auto after = stats->snapshot();
    EXPECT_EQ(after.draws, 1);
    EXPECT_EQ(after.presentedFrames, 0);
    // And its slot came back.
    std::vector<FrameSlotRef> slots;
    for (int i = 0; i < FrameRenderer::slotsPerSurface; ++i) {
        slots.push_back(renderer->acquireSlot());
        ASSERT_TRUE(slots.back());
    }
}

TEST_P(FrameRendererTest, ADroppedDrawableCountsNothingButStillReportsBack) {
    useDrawableSize(16, 16);
    renderer->configure(16, 16);
    renderer->recordTiming(10);
    renderer->submit(frame(1, {{0, 0, 16, 16, red, {}}}));
    // A drawable that is never shown reports a presented time of 0.
    class DroppedDrawable : public gltest::RecordingDrawable {
    public:
        using RecordingDrawable::RecordingDrawable;
        void addPresentedHandler(std::function<void(std::uint64_t)> handler) override {
            handler_ = std::move(handler);
        }
        void present() override {
            RecordingDrawable::present();
            handler_(0);
        }

    private:
        std::function<void(std::uint64_t)> handler_;
    };
    auto drawable = std::make_shared<DroppedDrawable>(source->nextDrawable(), false);
    bool called = false;
    EXPECT_EQ(renderer->draw(drawable, [&] { called = true; }), std::optional<std::uint64_t>(0));
    EXPECT_TRUE(called);
    EXPECT_EQ(stats->snapshot().presentedFrames, 0);
    std::lock_guard guard(recorded.mutex);
    EXPECT_TRUE(recorded.presented.empty());
    ASSERT_EQ(recorded.timings.size(), 1u);
    EXPECT_EQ(recorded.timings[0].glassAfterDrawMicros, -1);
}

// A picture brought up to date by drawing only what changed is the picture drawn whole, at
// every scale: 1:1 with nearest sampling, and larger and smaller with linear filtering, whose
// footprint reaches one texel further.
TEST(FrameRendererPartialRedraw, PartialRedrawsShowWhatFullRedrawsShow) {
    auto device = GlDevice::create(EglDisplay::surfaceless());
    const std::pair<int, int> sizes[] = {{64, 48}, {100, 80}, {48, 40}, {64, 60}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "×" + std::to_string(height));
        auto stats = std::make_shared<measurement::ReceiverStats>();
        auto partial = FrameRenderer::create(stats, device);
        auto whole = FrameRenderer::create(std::make_shared<measurement::ReceiverStats>(), device);
        auto partialSource = std::make_shared<OffscreenDrawableSource>(device, width, height);
        auto wholeSource = std::make_shared<OffscreenDrawableSource>(device, width, height);
        partial->configure(64, 48);
        whole->configure(64, 48);
        int partialDraws = 0;
        for (std::uint64_t id = 1; id <= 16; ++id) {
            SCOPED_TRACE("frame " + std::to_string(id));
            std::vector<PaintedRect> rects;
            if (id == 1) {
                rects.push_back({0, 0, 64, 48, 0, positionPattern});
            } else if (id != 9) { // frame 9: a keep-alive, nothing new
                const int x = static_cast<int>(id * 7 % 50);
                const int y = static_cast<int>(id * 5 % 38);
                const auto colour = static_cast<std::uint32_t>(0x102030 * id);
                rects.push_back({x, y, 9, 7, colour, {}});
                rects.push_back({63 - x, 47 - y / 2, 1, 1, ~colour & 0xFFFFFF, {}});
            }
            if (rects.empty()) {
                partial->setNeedsKeepAlive();
                whole->setNeedsKeepAlive();
            } else {
                partial->submit(paintFrame(*partial, partial->acquireSlot(), id, rects));
                whole->submit(paintFrame(*whole, whole->acquireSlot(), id, rects));
            }
            whole->requestRedraw();
            auto drawable = std::make_shared<gltest::RecordingDrawable>(partialSource->nextDrawable(), false);
            ASSERT_TRUE(drawAndWait(*partial, drawable).presentedCalled);
            ASSERT_TRUE(drawAndWait(*whole, *wholeSource).presentedCalled);
            if (drawable->damage != std::vector<link::PixelRect>{link::PixelRect{0, 0, width, height}}) {
                ++partialDraws;
            }
            const auto got = partialSource->lastPresented();
            const auto expected = wholeSource->lastPresented();
            ASSERT_EQ(got.width, expected.width);
            int wrong = 0;
            for (int py = 0; py < height; ++py) {
                for (int px = 0; px < width; ++px) {
                    if (got.pixel(px, py) != expected.pixel(px, py) && ++wrong <= 3) {
                        ADD_FAILURE() << "pixel (" << px << ", " << py << ") is " << std::hex
                                      << got.pixel(px, py) << ", drawn whole " << expected.pixel(px, py);
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
        }
        // Past the first few (the ring of drawables fills up first), the draws were partial.
        EXPECT_GE(partialDraws, 10);
        // Keep-alives are not counted as draws; the others all were.
        EXPECT_EQ(stats->snapshot().draws, 15);
    }
}

TEST(FrameRendererPartialRedraw, OnlyTheChangedPartIsDrawnOnADrawableThatHoldsAnEarlierPicture) {
    auto device = GlDevice::create(EglDisplay::surfaceless());
    auto renderer = FrameRenderer::create(std::make_shared<measurement::ReceiverStats>(), device);
    auto source = std::make_shared<OffscreenDrawableSource>(device, 64, 48);
    renderer->configure(64, 48);
    renderer->submit(paintFrame(*renderer, renderer->acquireSlot(), 1, {{0, 0, 64, 48, green, {}}}));
    ASSERT_TRUE(drawAndWait(*renderer, *source).presentedCalled);
    // Fill the ring: every drawable holds a picture now, changed only in the top-left corner.
    for (std::uint64_t id = 2; id <= 5; ++id) {
        renderer->submit(
            paintFrame(*renderer, renderer->acquireSlot(), id, {{0, 0, 8, 8, id % 2 ? red : blue, {}}}));
        ASSERT_TRUE(drawAndWait(*renderer, *source).presentedCalled);
    }
    // A mark in the bottom-right corner of the next drawable before the renderer draws.
    const auto scribble = [] {
        glEnable(GL_SCISSOR_TEST);
        glScissor(40, 0, 10, 10);
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    };
    struct Case {
        bool redraw;
        std::uint32_t corner;
    };
    // Drawn in part, the mark stays; drawn whole, it goes.
    const Case cases[] = {{false, 0xFFFF00FF}, {true, opaque(green)}};
    std::uint64_t id = 6;
    for (const Case& c : cases) {
        renderer->submit(paintFrame(*renderer, renderer->acquireSlot(), id++, {{0, 0, 8, 8, white, {}}}));
        if (c.redraw) {
            renderer->requestRedraw();
        }
        auto drawable = std::make_shared<gltest::RecordingDrawable>(source->nextDrawable(), false);
        ASSERT_GT(drawable->age(), 0);
        drawable->onPrepare = scribble;
        ASSERT_TRUE(drawAndWait(*renderer, drawable).presentedCalled);
        const auto picture = source->lastPresented();
        EXPECT_EQ(picture.pixel(45, 43), c.corner) << c.redraw;
        EXPECT_EQ(picture.pixel(4, 4), opaque(white));
        EXPECT_EQ(picture.pixel(30, 20), opaque(green));
        const std::vector<link::PixelRect> expected =
            c.redraw ? std::vector<link::PixelRect>{link::PixelRect{0, 0, 64, 48}}
                     : std::vector<link::PixelRect>{link::PixelRect{0, 40, 8, 8}};
        EXPECT_EQ(drawable->damage, expected);
    }
}

TEST(FrameRendererSetup, ConfigureLogsTheSurface) {
    auto capture = platform::CapturingLogSink::install();
    auto renderer = FrameRenderer::create(std::make_shared<measurement::ReceiverStats>(),
                                          GlDevice::create(EglDisplay::surfaceless()));
    renderer->configure(24, 10);
    EXPECT_TRUE(
        capture->contains(platform::LogCategory::render, platform::LogLevel::info, "Display surface 24×10"));
}

TEST(FrameRendererSetup, ErrorsCarryTheirTexts) {
    const std::pair<RendererError::Code, const char*> cases[] = {
        {RendererError::Code::noDevice, "No OpenGL device"},
        {RendererError::Code::displayUnavailable, "Cannot open the X display"},
        {RendererError::Code::windowUnavailable, "Cannot create the window"},
        {RendererError::Code::allocationFailed, "Could not allocate display buffers"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_STREQ(RendererError(code).what(), text);
    }
}

// A display number with no server behind it: neither its socket file nor its abstract socket.
std::string unusedDisplay() {
    std::ifstream sockets("/proc/net/unix");
    const std::string listed((std::istreambuf_iterator<char>(sockets)), std::istreambuf_iterator<char>());
    for (int number = 61234; number < 61334; ++number) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        if (listed.find(path + "\n") == std::string::npos && !std::filesystem::exists(path)) {
            return ":" + std::to_string(number);
        }
    }
    return {};
}

TEST(FrameRendererSetup, AnXServerThatCannotBeOpenedIsNotAMissingDevice) {
    const std::string name = unusedDisplay();
    ASSERT_FALSE(name.empty());
    try {
        EglDisplay::x11(name);
        FAIL() << name << " opened";
    } catch (const RendererError& error) {
        EXPECT_EQ(error.code(), RendererError::Code::displayUnavailable);
        EXPECT_STREQ(error.what(), "Cannot open the X display");
    }
    // Headless drawing needs no display server.
    EXPECT_NO_THROW(GlDevice::create(EglDisplay::surfaceless()));
}

} // namespace
} // namespace orvane::receiver::gl
