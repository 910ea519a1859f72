/*
 * Checks a grid that records which tiles of a display have changed and turns them into pixel
 * rectangles. Rectangles go in through mark, in pixels, and the tables compare the resulting
 * tiles, or the merged rectangles from rects, with lists worked out by hand. The usual region is
 * 1920 × 1080 with 32-pixel tiles, which gives 60 columns and 34 rows, the last row just 24 pixels
 * high. The dirty tile count is checked against the tiles themselves, because the region reports
 * it separately from its flags.
 */
#include "sender/DirtyRegion.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace orvane::sender {
namespace {

using Tiles = std::set<std::pair<int, int>>; // (row, column)

// Asks isDirty for each tile instead of reading tiles(), so the result does not depend on how the
// region lays out its flags.
Tiles dirtyTiles(const DirtyRegion& region) {
    Tiles result;
    for (int r = 0; r < region.rows(); ++r) {
        for (int c = 0; c < region.columns(); ++c) {
            if (region.isDirty(r, c)) {
                result.insert({r, c});
            }
        }
    }
    return result;
}

// Marks whole tiles by (row, column) through mark, the way a capture would report them.
void markTile(DirtyRegion& region, int row, int column) {
    // The rectangle is a full tile even at the border, so mark has to cut it: tile (33, 59) spans
    // y 1056 to 1088 on a display that ends at 1080.
    const double t = region.tileSize();
    region.mark({column * t, row * t, t, t});
}

TEST(DirtyRegionTest, GridSizeRoundsUpToWholeTiles) {
    struct Case {
        int width, height, tileSize, columns, rows;
    };
    // 1080 / 32 is 33.75 and needs 34 rows, while 3456 / 32 is exactly 108 and must not gain a
    // spare column.
    const Case cases[] = {
        {1920, 1080, 32, 60, 34}, {3456, 2234, 32, 108, 70}, {1, 1, 32, 1, 1},
        {32, 32, 32, 1, 1},       {33, 65, 32, 2, 3},        {5, 7, 1, 5, 7},
    };
    for (const Case& c : cases) {
        DirtyRegion region(c.width, c.height, c.tileSize);
        EXPECT_EQ(region.columns(), c.columns) << c.width;
        EXPECT_EQ(region.rows(), c.rows) << c.height;
        EXPECT_EQ(region.tileCount(), c.columns * c.rows);
        EXPECT_EQ(region.tiles().size(), static_cast<std::size_t>(c.columns * c.rows));
        EXPECT_EQ(region.dirtyTileCount(), 0);
        EXPECT_TRUE(region.rects().empty());
    }
}

TEST(DirtyRegionTest, InvalidSizesAreProgrammingErrors) {
    // EXPECT_DEATH runs the constructor in a child process and passes if that process dies; a
    // constructor that threw or returned would fail it.
    EXPECT_DEATH(DirtyRegion(0, 10, 32), "");
    EXPECT_DEATH(DirtyRegion(10, 0, 32), "");
    EXPECT_DEATH(DirtyRegion(10, 10, 0), "");
    EXPECT_DEATH(DirtyRegion(-1, 10, 32), "");
}

TEST(DirtyRegionTest, MarkTouchesExactlyTheTilesUnderTheRectangle) {
    struct Case {
        const char* name;
        DirtyRect rect;
        Tiles tiles;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Edges are half-open: 31.5 to 32.5 touches columns 0 and 1, but 32 to 64 stays in column 1. A
    // negative size extends back from the origin, so 100 with -10 covers 90 to 100, tiles 2 and 3,
    // and 70 with -40 covers 30 to 70, tiles 0 to 2. A NaN or infinite origin marks nothing; an
    // infinite size is cut at the display's edge.
    const Case cases[] = {
        {"fraction reaching into the next column", {31.5, 0, 1, 1}, {{0, 0}, {0, 1}}},
        {"exactly one tile", {32, 0, 32, 32}, {{0, 1}}},
        {"one pixel", {0, 0, 1, 1}, {{0, 0}}},
        {"fractional edges inside one tile", {0.25, 0.25, 0.5, 0.5}, {{0, 0}}},
        {"bottom-right tile of 24 rows", {1900, 1070, 5, 5}, {{33, 59}}},
        {"negative size moves the origin", {100, 100, -10, -10}, {{2, 2}, {2, 3}, {3, 2}, {3, 3}}},
        {"negative width only", {70, 10, -40, 1}, {{0, 0}, {0, 1}, {0, 2}}},
        {"outside to the right", {1920, 0, 10, 10}, {}},
        {"outside below", {0, 1080, 10, 10}, {}},
        {"outside to the left", {-20, 0, 20, 20}, {}},
        {"outside above", {0, -10, 10, 10}, {}},
        {"zero width", {10, 10, 0, 10}, {}},
        {"zero height", {10, 10, 10, 0}, {}},
        {"sticking out on the left and top is cut", {-50, -50, 60, 60}, {{0, 0}}},
        {"sticking out on the right and bottom is cut", {1910, 1075, 100, 100}, {{33, 59}}},
        {"not a number", {nan, 0, 10, 10}, {}},
        {"infinite origin", {inf, 0, 10, 10}, {}},
        {"infinite size", {1900, 1060, inf, inf}, {{33, 59}}},
    };
    for (const Case& c : cases) {
        DirtyRegion region(1920, 1080, 32);
        region.mark(c.rect);
        EXPECT_EQ(dirtyTiles(region), c.tiles) << c.name;
        EXPECT_EQ(region.dirtyTileCount(), static_cast<int>(c.tiles.size())) << c.name;
    }
}

TEST(DirtyRegionTest, NegativeSizeMarksLikeItsNormalisedRectangle) {
    DirtyRegion negative(1920, 1080, 32);
    DirtyRegion positive(1920, 1080, 32);
    negative.mark({100, 100, -10, -10});
    positive.mark({90, 90, 10, 10});
    EXPECT_EQ(negative.tiles(), positive.tiles());
    EXPECT_EQ(negative.dirtyTileCount(), positive.dirtyTileCount());
}

TEST(DirtyRegionTest, MarkingTwiceCountsEachTileOnce) {
    DirtyRegion region(1920, 1080, 32);
    region.mark({10, 10, 100, 50});
    const int once = region.dirtyTileCount();
    // x runs from 10 to 110, columns 0 to 3, and y from 10 to 60, rows 0 and 1.
    EXPECT_EQ(once, 4 * 2);
    region.mark({10, 10, 100, 50});
    EXPECT_EQ(region.dirtyTileCount(), once);
    region.mark({0, 0, 64, 64}); // wholly inside what is dirty already
    EXPECT_EQ(region.dirtyTileCount(), once);
    region.mark({100, 50, 40, 1}); // overlaps tile (1,3), adds (1,4)
    EXPECT_EQ(region.dirtyTileCount(), once + 1);
    EXPECT_EQ(region.dirtyTileCount(), static_cast<int>(dirtyTiles(region).size()));
}

TEST(DirtyRegionTest, MarkAllAndClearAreWholeRegionFills) {
    DirtyRegion region(1920, 1080, 32);
    region.markAll();
    // 60 × 34 tiles. Their merged rectangle still ends at 1080, not at 34 × 32 = 1088.
    EXPECT_EQ(region.dirtyTileCount(), 2040);
    EXPECT_EQ(dirtyTiles(region).size(), 2040u);
    EXPECT_EQ(region.rects(), (std::vector<link::PixelRect>{{0, 0, 1920, 1080}}));
    region.clear();
    EXPECT_EQ(region.dirtyTileCount(), 0);
    EXPECT_TRUE(dirtyTiles(region).empty());
    EXPECT_TRUE(region.rects().empty());
    region.clear(); // clean already: stays clean
    EXPECT_EQ(region.dirtyTileCount(), 0);
    region.mark({0, 0, 1, 1});
    EXPECT_EQ(region.dirtyTileCount(), 1);
}

TEST(DirtyRegionTest, RectsMergeRunsOfEqualExtentInAdjacentRows) {
    struct Case {
        const char* name;
        Tiles tiles;
        std::vector<link::PixelRect> rects;
    };
    // A run joins the rectangle above it if it has the same first column and the same length and
    // lies in the very next row; otherwise it starts a new rectangle. Tile (33, 59) starts at x 59
    // × 32 = 1888 and y 33 × 32 = 1056, which leaves 1080 - 1056 = 24 rows of pixels.
    const Case cases[] = {
        {"clean", {}, {}},
        {"bottom-right tile clipped to 24 rows", {{33, 59}}, {{1888, 1056, 32, 24}}},
        {"gap in one row", {{0, 0}, {0, 2}}, {{0, 0, 32, 32}, {64, 0, 32, 32}}},
        {"narrower run below starts a new rectangle",
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}},
         {{0, 0, 128, 64}, {0, 64, 64, 32}}},
        {"three equal rows merge", {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}, {{0, 0, 64, 96}}},
        {"clean row between breaks the merge",
         {{0, 0}, {0, 1}, {2, 0}, {2, 1}},
         {{0, 0, 64, 32}, {0, 64, 64, 32}}},
        {"order by first row then left to right",
         {{0, 5}, {1, 0}, {1, 5}, {1, 9}},
         {{160, 0, 32, 64}, {0, 32, 32, 32}, {288, 32, 32, 32}}},
        {"wider run below does not merge",
         {{0, 1}, {1, 0}, {1, 1}, {1, 2}},
         {{32, 0, 32, 32}, {0, 32, 96, 32}}},
        {"two columns of runs merge independently",
         {{0, 0}, {0, 2}, {1, 0}, {1, 2}, {2, 2}},
         {{0, 0, 32, 64}, {64, 0, 32, 96}}},
        {"shifted run of equal length does not merge",
         {{0, 0}, {0, 1}, {1, 1}, {1, 2}},
         {{0, 0, 64, 32}, {32, 32, 64, 32}}},
        {"last column clipped to the region", {{0, 59}, {1, 59}}, {{1888, 0, 32, 64}}},
        {"full last row clipped", {{33, 0}, {33, 1}}, {{0, 1056, 64, 24}}},
    };
    for (const Case& c : cases) {
        DirtyRegion region(1920, 1080, 32);
        for (const auto& [row, column] : c.tiles) {
            markTile(region, row, column);
        }
        // Stops here if the setup marked other tiles than the case lists, since the rectangles
        // would then say nothing about merging.
        ASSERT_EQ(dirtyTiles(region), c.tiles) << c.name;
        EXPECT_EQ(region.rects(), c.rects) << c.name;
        EXPECT_EQ(region.dirtyTileCount(), static_cast<int>(c.tiles.size())) << c.name;
    }
}

TEST(DirtyRegionTest, RectsCoverExactlyTheDirtyPixelsWithoutOverlap) {
    // A pseudo-random pattern on an odd-sized region: every pixel of a dirty tile (clipped) is
    // covered exactly once and no pixel of a clean tile is covered.
    const int width = 1000, height = 700, tile = 32;
    // 32 × 22 tiles, the last column 8 pixels wide (1000 - 992) and the last row 28 high (700 -
    // 672), so both edges need clipping.
    DirtyRegion region(width, height, tile);
    unsigned seed = 12345;
    for (int i = 0; i < 200; ++i) {
        // Unsigned arithmetic wraps, so the sequence is the same on each run. The shift drops the
        // low bits, which repeat quickly in a generator of this kind. A tile drawn twice does no
        // harm, as a second mark changes nothing.
        seed = seed * 1103515245u + 12345u;
        const int r = static_cast<int>((seed >> 8) % static_cast<unsigned>(region.rows()));
        seed = seed * 1103515245u + 12345u;
        const int c = static_cast<int>((seed >> 8) % static_cast<unsigned>(region.columns()));
        markTile(region, r, c);
    }
    std::vector<int> cover(static_cast<std::size_t>(width * height), 0);
    const std::vector<link::PixelRect> rects = region.rects();
    ASSERT_FALSE(rects.empty());
    for (const link::PixelRect& rect : rects) {
        // These bounds are asserted before the loop below indexes cover; a rectangle outside the
        // region would otherwise write past the vector.
        ASSERT_GE(rect.x, 0);
        ASSERT_GE(rect.y, 0);
        ASSERT_LE(rect.x + rect.width, width);
        ASSERT_LE(rect.y + rect.height, height);
        EXPECT_EQ(rect.x % tile, 0);
        EXPECT_EQ(rect.y % tile, 0);
        for (std::int64_t y = rect.y; y < rect.y + rect.height; ++y) {
            for (std::int64_t x = rect.x; x < rect.x + rect.width; ++x) {
                ++cover[static_cast<std::size_t>(y * width + x)];
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int expected = region.isDirty(y / tile, x / tile) ? 1 : 0;
            ASSERT_EQ(cover[static_cast<std::size_t>(y * width + x)], expected) << x << "," << y;
        }
    }
}

TEST(DirtyRegionTest, RectsDoesNotChangeTheRegion) {
    DirtyRegion region(1920, 1080, 32);
    region.mark({0, 0, 100, 100});
    const auto before = region.tiles();
    const auto first = region.rects();
    EXPECT_EQ(region.rects(), first);
    EXPECT_EQ(region.tiles(), before);
    // 0 to 100 touches tiles 0 to 3 in both directions, 4 × 4.
    EXPECT_EQ(region.dirtyTileCount(), 16);
}

} // namespace
} // namespace orvane::sender
