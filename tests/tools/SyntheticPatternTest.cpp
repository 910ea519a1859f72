/*
 * Checks the synthetic pictures at three levels: the pattern as a pure function of the frame
 * number, the frames drawn into a small pool of reused buffers, and the source that delivers them
 * through a callback. A pattern rendered afresh is the reference throughout: changed pixels must
 * lie within the rectangles it announces, and a pooled buffer must equal it byte for byte. The
 * pool tests also hold buffers back, exhaust the pool and outlive it.
 */
#include "orvane-link/SyntheticPattern.h"

#include "orvane-link/SyntheticFrames.h"
#include "orvane-link/SyntheticSource.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace orvane::tools {
namespace {

using Kind = SyntheticPattern::Kind;

// Draws the whole frame into a zeroed image with 4 bytes a pixel and no padding between rows.
// Nothing carries over from an earlier frame, which makes the result usable as a reference.
std::vector<std::uint8_t> render(const SyntheticPattern& pattern, std::uint64_t frame) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(pattern.width() * pattern.height() * 4), 0);
    pattern.draw(image.data(), static_cast<std::size_t>(pattern.width()) * 4,
                 {0, 0, pattern.width(), pattern.height()}, frame);
    return image;
}

bool inside(const std::vector<link::PixelRect>& rects, int x, int y) {
    for (const link::PixelRect& r : rects) {
        // Left and top edges belong to a rectangle, right and bottom ones do not: x = 0, width =
        // 16 covers 0 to 15.
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) {
            return true;
        }
    }
    return false;
}

TEST(SyntheticPatternTest, NamesRoundTrip) {
    for (Kind kind : {Kind::full, Kind::scroll, Kind::typing, Kind::still}) {
        EXPECT_EQ(SyntheticPattern::parse(SyntheticPattern::name(kind)), kind);
    }
    // An unknown name and an empty one give no kind instead of a default.
    EXPECT_EQ(SyntheticPattern::parse("wavy"), std::nullopt);
    EXPECT_EQ(SyntheticPattern::parse(""), std::nullopt);
}

// Announcing too little would leave stale pixels at a viewer, so each frame is compared with the
// one before, pixel by pixel. Rectangles may cover unchanged pixels, but must not be empty or
// reach over the edge.
TEST(SyntheticPatternTest, ChangesCoverEveryChangedPixelAndStayInside) {
    struct Case {
        Kind kind;
        int width, height;
        std::uint64_t frames;
    };
    // Small typing displays fill their page quickly, so the new page is covered too.
    const Case cases[] = {
        {Kind::full, 97, 61, 6},    {Kind::scroll, 130, 90, 12}, {Kind::typing, 100, 80, 70},
        {Kind::typing, 45, 50, 40}, {Kind::still, 64, 48, 5},
    };
    for (const Case& c : cases) {
        const SyntheticPattern pattern(c.kind, c.width, c.height);
        // Frame 0 has no predecessor, so all of it counts as changed.
        EXPECT_EQ(pattern.changes(0), (std::vector<link::PixelRect>{{0, 0, c.width, c.height}}));
        std::vector<std::uint8_t> previous = render(pattern, 0);
        std::size_t changedFrames = 0;
        for (std::uint64_t n = 1; n <= c.frames; ++n) {
            const std::vector<link::PixelRect> changes = pattern.changes(n);
            for (const link::PixelRect& r : changes) {
                EXPECT_GT(r.width, 0);
                EXPECT_GT(r.height, 0);
                EXPECT_GE(r.x, 0);
                EXPECT_GE(r.y, 0);
                EXPECT_LE(r.x + r.width, c.width);
                EXPECT_LE(r.y + r.height, c.height);
            }
            const std::vector<std::uint8_t> current = render(pattern, n);
            bool anyChange = false;
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const std::size_t at = (static_cast<std::size_t>(y) * c.width + x) * 4;
                    if (std::memcmp(&previous[at], &current[at], 4) != 0) {
                        anyChange = true;
                        // Stops at the first pixel outside, since one wrong rectangle could
                        // otherwise report thousands.
                        ASSERT_TRUE(inside(changes, x, y))
                            << SyntheticPattern::name(c.kind) << " frame " << n << " changed (" << x << ","
                            << y << ") outside its rectangles";
                    }
                }
            }
            changedFrames += anyChange ? 1 : 0;
            previous = current;
        }
        // A still picture must announce no changes as well as have none; the other kinds must
        // alter at least one pixel in each frame.
        if (c.kind == Kind::still) {
            EXPECT_EQ(changedFrames, 0u);
            EXPECT_TRUE(pattern.changes(3).empty());
        } else {
            EXPECT_EQ(changedFrames, c.frames)
                << SyntheticPattern::name(c.kind) << ": every frame changes something";
        }
    }
}

TEST(SyntheticPatternTest, ShapesOfTheChanges) {
    const SyntheticPattern full(Kind::full, 200, 100);
    EXPECT_EQ(full.changes(5), (std::vector<link::PixelRect>{{0, 0, 200, 100}}));
    const SyntheticPattern scroll(Kind::scroll, 200, 100);
    // The scrolling band is the middle half of the height: it starts at 100 / 4 = 25 and is 100 /
    // 2 = 50 high.
    EXPECT_EQ(scroll.changes(5), (std::vector<link::PixelRect>{{0, 25, 200, 50}}));
    const SyntheticPattern typing(Kind::typing, 1920, 1080);
    const auto few = typing.changes(7);
    // Cells are 16 × 32 here, so frame 7 touches column 6 (x = 96) and column 7 (x = 112).
    EXPECT_EQ(few, (std::vector<link::PixelRect>{{96, 0, 16, 32}, {112, 0, 16, 32}}));
    const auto withStatus = typing.changes(30);
    ASSERT_EQ(withStatus.size(), 3u);
    // Frame 30 adds a third rectangle, 96 × 16 in the bottom right corner, at (1824, 1064).
    EXPECT_EQ(withStatus[2], (link::PixelRect{1920 - 96, 1080 - 16, 96, 16}));
}

TEST(SyntheticFramesTest, PooledBuffersHoldExactlyTheirFrame) {
    for (Kind kind : {Kind::full, Kind::scroll, Kind::typing, Kind::still}) {
        // Three buffers serve forty frames, so a buffer comes back with the picture of an older
        // frame. Repainting just the newest changes would leave remains of the frames it missed,
        // which the comparison with a fresh rendering finds.
        SyntheticFrames frames(kind, 120, 90, 3);
        const SyntheticPattern& pattern = frames.pattern();
        std::vector<sender::CapturedFrame> held;
        for (std::uint64_t n = 0; n < 40; ++n) {
            auto frame = frames.next(1000 + n);
            ASSERT_TRUE(frame.has_value());
            EXPECT_EQ(frame->captureTime, 1000 + n);
            // The dirty rectangles are the pattern's own changes.
            std::vector<sender::DirtyRect> expected;
            for (const link::PixelRect& r : pattern.changes(n)) {
                expected.push_back({double(r.x), double(r.y), double(r.width), double(r.height)});
            }
            EXPECT_EQ(frame->dirtyRects, expected);
            const auto reference = render(pattern, n);
            // Comparing in one piece requires rows without padding: 120 × 90 × 4 = 43,200 bytes.
            ASSERT_EQ(std::memcmp(frame->pixelBuffer->baseAddress(), reference.data(), reference.size()), 0)
                << SyntheticPattern::name(kind) << " frame " << n;
            // Hold some frames for a while so that buffers come back out of order and stale.
            held.push_back(std::move(*frame));
            // One frame at most stays held between rounds, so a buffer is free for every next().
            if (held.size() == 2 || n % 7 == 0) {
                held.erase(held.begin());
            }
        }
    }
}

TEST(SyntheticFramesTest, NoFrameWhileEveryBufferIsHeld) {
    SyntheticFrames frames(Kind::scroll, 64, 64, 2);
    auto a = frames.next(1);
    auto b = frames.next(2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(frames.freeBuffers(), 0u);
    // The refused call must not use up a frame number: the count stays at 2 and the next frame
    // delivered makes it 3. Otherwise the changes of the skipped frame would be lost.
    EXPECT_FALSE(frames.next(3).has_value());
    EXPECT_EQ(frames.frameNumber(), 2u);
    a.reset();
    EXPECT_EQ(frames.freeBuffers(), 1u);
    auto c = frames.next(4);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(frames.frameNumber(), 3u);
    // The new frame has to take the buffer released by `a`, as `b` is still being read.
    EXPECT_EQ(c->pixelBuffer.get() == b->pixelBuffer.get(), false);
}

TEST(SyntheticFramesTest, HeldBuffersOutliveTheirPool) {
    std::shared_ptr<sender::PixelBuffer> buffer;
    {
        SyntheticFrames frames(Kind::full, 32, 32, 2);
        auto frame = frames.next(1);
        ASSERT_TRUE(frame.has_value());
        // Keeps the pixels alone; the frame and the pool both end with this block.
        buffer = frame->pixelBuffer;
    }
    const auto reference = render(SyntheticPattern(Kind::full, 32, 32), 0);
    EXPECT_EQ(std::memcmp(buffer->baseAddress(), reference.data(), reference.size()), 0);
    buffer.reset(); // returns the buffer to a pool nobody else holds any more
}

TEST(SyntheticSourceTest, DeliversFramesUntilStopped) {
    SyntheticSource source(Kind::typing, 64, 64, 500);
    EXPECT_EQ(source.width(), 64);
    EXPECT_EQ(source.height(), 64);
    std::atomic<int> delivered{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> lateDelivery{false};
    std::atomic<std::uint64_t> lastCapture{0};
    std::atomic<bool> ordered{true};
    // The callback refers to locals that are destroyed before the source, so stop() has to come
    // before the end of the test. They are atomic because deliveries may run on another thread
    // than the checks.
    source.start([&](sender::CapturedFrame frame) {
        if (stopped) {
            lateDelivery = true;
        }
        // Capture times must rise strictly; as the comparison starts from 0, the first must be
        // above 0.
        if (frame.captureTime <= lastCapture) {
            ordered = false;
        }
        lastCapture = frame.captureTime;
        ++delivered;
    });
    // Waits up to 500 × 10 ms = 5 s, but leaves as soon as five frames have arrived.
    for (int i = 0; i < 500 && delivered < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    source.stop();
    // Set after stop() has returned, so a callback that sees it true was delivered too late.
    stopped = true;
    const int count = delivered;
    EXPECT_GE(count, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(delivered.load(), count);
    EXPECT_FALSE(lateDelivery.load());
    EXPECT_TRUE(ordered.load());
    source.stop(); // a second stop does nothing
}

} // namespace
} // namespace orvane::tools
