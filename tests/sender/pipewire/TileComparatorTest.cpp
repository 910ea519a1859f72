/*
 * Checks that comparing two frames yields the changed 32-pixel tiles as merged rectangles,
 * whatever the row padding and the number of threads. A table of cases lists pixel changes and the
 * rectangles they must give. runCases builds a patterned frame, copies it, alters the listed bytes
 * in the copy and compares the two. Further tests hold several threads to the result of one thread
 * on a tall frame, and try the thread count and a frame without pixels.
 */
#include "sender/pipewire/TileComparator.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvane::sender::pipewire {
namespace {

// A BGRx frame filled with a pattern that differs from pixel to pixel, with `padding` bytes
// after every row.
struct Frame {
    int width;
    int height;
    // Bytes from one row to the next: four per pixel plus the padding.
    std::size_t stride;
    std::vector<std::uint8_t> bytes;

    Frame(int w, int h, std::size_t padding)
        : width(w)
        , height(h)
        , stride(static_cast<std::size_t>(w) * 4 + padding)
        , bytes(stride * static_cast<std::size_t>(h)) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The value wraps at 256, so the first bytes are 7, 138, 13. As 131 is odd, the
            // pattern repeats only after 256 bytes, which is 64 pixels without padding.
            bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
        }
    }
    std::uint8_t* pixel(int x, int y) { return bytes.data() + static_cast<std::size_t>(y) * stride + 4 * x; }
};

// A copy of the frame with other padding bytes, so that only the pixels are alike.
Frame copyOf(const Frame& frame, std::size_t padding) {
    Frame copy(frame.width, frame.height, padding);
    for (int y = 0; y < frame.height; ++y) {
        // Copies row by row, without the padding, because the two strides may differ.
        std::copy_n(frame.bytes.data() + static_cast<std::size_t>(y) * frame.stride, frame.width * 4,
                    copy.pixel(0, y));
    }
    for (int y = 0; y < frame.height; ++y) {
        // Starts just after the last pixel of the row, and does nothing when the copy has no
        // padding.
        for (std::size_t i = static_cast<std::size_t>(frame.width) * 4; i < copy.stride; ++i) {
            copy.bytes[static_cast<std::size_t>(y) * copy.stride + i] = 0xEE;
        }
    }
    return copy;
}

struct Change {
    int x;
    int y;
    int byte; // 0 blue, 1 green, 2 red, 3 the unused fourth byte
};

// The order of `expected` counts, because the rectangles are compared as one text.
struct Case {
    std::string name;
    int width;
    int height;
    std::vector<Change> changes;
    std::vector<DirtyRect> expected;
};

// Comparing texts makes a failed check print the rectangles themselves; "none" keeps an empty list
// visible.
std::string describe(const std::vector<DirtyRect>& rects) {
    std::string text;
    for (const auto& r : rects) {
        text += "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
                ", " + std::to_string(r.height) + ") ";
    }
    return text.empty() ? "none" : text;
}

const std::vector<Case>& cases() {
    // Pixel (63, 31) lies in tile column 63 / 32 = 1 and row 0, hence (32, 0, 32, 32). Tiles at
    // the edge are cut to the frame: in 100×70, pixel (99, 69) is in column 3, row 2, leaving 4×6
    // pixels at (96, 64). Neighbouring tiles of a row join into a run, and runs with the same x
    // and width in successive rows stack.
    static const std::vector<Case> table{
        {"identical frames", 256, 128, {}, {}},
        {"only the fourth byte changed", 256, 128, {{5, 5, 3}, {200, 100, 3}}, {}},
        {"one pixel at the origin", 256, 128, {{0, 0, 0}}, {{0, 0, 32, 32}}},
        {"last pixel of a tile", 256, 128, {{63, 31, 2}}, {{32, 0, 32, 32}}},
        {"last pixel of the frame, partial tiles", 100, 70, {{99, 69, 1}}, {{96, 64, 4, 6}}},
        {"a run of three tiles in one row",
         256,
         128,
         {{40, 10, 0}, {70, 3, 1}, {127, 31, 2}},
         {{32, 0, 96, 32}}},
        {"two runs in one row", 256, 128, {{0, 0, 0}, {200, 20, 0}}, {{0, 0, 32, 32}, {192, 0, 32, 32}}},
        {"a block of two by two tiles stacks into one",
         256,
         128,
         {{33, 1, 0}, {64, 0, 0}, {40, 40, 0}, {95, 63, 0}},
         {{32, 0, 64, 64}}},
        {"runs of different widths do not stack",
         256,
         128,
         {{33, 1, 0}, {64, 1, 0}, {40, 40, 0}},
         {{32, 0, 64, 32}, {32, 32, 32, 32}}},
        {"a column down the right edge of a partial frame",
         100,
         70,
         {{98, 0, 2}, {97, 40, 2}, {96, 69, 2}},
         {{96, 0, 4, 70}}},
        {"a stack broken by a clean row starts again",
         64,
         128,
         {{0, 0, 0}, {0, 100, 0}},
         {{0, 0, 32, 32}, {0, 96, 32, 32}}},
        {"every tile", 64, 64, {{0, 0, 0}, {32, 0, 0}, {0, 32, 0}, {32, 32, 0}}, {{0, 0, 64, 64}}},
        {"a frame narrower than a tile", 20, 50, {{19, 49, 0}}, {{0, 32, 20, 18}}},
    };
    return table;
}

// The two paddings are separate so that the frames can have different strides, as a comparison
// assuming one stride for both would then read wrong pixels.
void runCases(int threads, std::size_t previousPadding, std::size_t currentPadding) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads, padding " +
                     std::to_string(previousPadding) + "/" + std::to_string(currentPadding));
        Frame previous(c.width, c.height, previousPadding);
        Frame current = copyOf(previous, currentPadding);
        for (const auto& change : c.changes) {
            // An exclusive or with a value other than zero changes the byte whatever it held.
            current.pixel(change.x, change.y)[change.byte] ^= 0x5A;
        }
        TileComparator comparator(c.width, c.height, threads);
        std::vector<DirtyRect> rects{{1, 2, 3, 4}}; // replaced, not appended to
        comparator.compare(previous.bytes.data(), previous.stride, current.bytes.data(), current.stride,
                           rects);
        EXPECT_EQ(describe(rects), describe(c.expected));
    }
}

TEST(TileComparator, FindsTheChangedTilesOnOneThread) {
    runCases(1, 0, 0);
}

TEST(TileComparator, IgnoresRowPaddingThatDiffers) {
    runCases(1, 12, 64);
}

// Tall frames so that the helper threads get bands of their own: a change in each band and one on
// the boundary of two bands, in the same frame.
TEST(TileComparator, HelperThreadsFindWhatOneThreadFinds) {
    const int width = 200;
    // Forty full tile rows and a last one of 5 lines, 1285 lines in all.
    const int height = 32 * 40 + 5;
    Frame previous(width, height, 8);
    Frame current = copyOf(previous, 0);
    // x is y * 7 % 200, so 300 lands at x 100, 319 at 33 and 320 at 40. The pixels of 319 and 320
    // are in tile column 1 of neighbouring tile rows and stack into one rectangle, so eight
    // changes give seven rectangles.
    for (int y : {0, 300, 319, 320, 640, 960, 1000, height - 1}) {
        current.pixel((y * 7) % width, y)[1] ^= 1;
    }
    std::vector<DirtyRect> expected;
    TileComparator single(width, height, 1);
    // The result of one thread is the reference for the others, so its size is asserted before it
    // is used.
    single.compare(previous.bytes.data(), previous.stride, current.bytes.data(), current.stride, expected);
    ASSERT_EQ(expected.size(), 7u) << describe(expected); // 300 and 319 share a tile row and a tile
    for (int threads : {2, 3, 5}) {
        TileComparator comparator(width, height, threads);
        EXPECT_EQ(comparator.threads(), threads);
        std::vector<DirtyRect> rects;
        for (int round = 0; round < 3; ++round) { // the helpers are reused frame after frame
            comparator.compare(previous.bytes.data(), previous.stride, current.bytes.data(), current.stride,
                               rects);
            EXPECT_EQ(describe(rects), describe(expected)) << threads << " threads, round " << round;
        }
        // A frame compared with itself must clear what the rounds before found, in `rects` as well
        // as in the comparator.
        comparator.compare(previous.bytes.data(), previous.stride, previous.bytes.data(), previous.stride,
                           rects);
        EXPECT_TRUE(rects.empty()) << describe(rects);
    }
    runCases(4, 4, 0); // small frames keep to fewer bands than threads asked for
}

TEST(TileComparator, ThreadsGrowWithTheFrameAndStayBounded) {
    EXPECT_EQ(TileComparator::threadsFor(640, 480), 1);
    EXPECT_EQ(TileComparator::threadsFor(0, 0), 1);
    // The count itself is left open for a large frame: it may not pass 8 nor fall below that of a
    // smaller frame.
    EXPECT_LE(TileComparator::threadsFor(3456, 2234), 8);
    EXPECT_GE(TileComparator::threadsFor(3456, 2234), TileComparator::threadsFor(1280, 800));
    // Without pixels there is nothing to read, so null frames are allowed, yet the old rectangle
    // must still be removed.
    TileComparator empty(0, 0, 4);
    std::vector<DirtyRect> rects{{1, 1, 1, 1}};
    empty.compare(nullptr, 0, nullptr, 0, rects);
    EXPECT_TRUE(rects.empty());
}

} // namespace
} // namespace orvane::sender::pipewire
