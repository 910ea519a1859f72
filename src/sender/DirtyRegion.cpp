/*
 * Records changed areas as a grid of tiles, one byte each, and turns the grid back into
 * rectangles. Marking widens a rectangle to whole tiles and only adds, so areas accumulate until
 * the region is cleared; reading the rectangles leaves the grid as it is. The count of dirty tiles
 * is kept in step with the bytes, which lets clearing and reading skip a grid with nothing in it.
 */
#include "sender/DirtyRegion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orvane::sender {

namespace {

// Rounds up so that a partial tile at the edge counts: 1000 pixels in 32-pixel tiles give 1031 /
// 32 = 32 columns.
int ceilDiv(int value, int divisor) {
    return (value + divisor - 1) / divisor;
}

} // namespace

DirtyRegion::DirtyRegion(int width, int height, int tileSize)
    : width_(width)
    , height_(height)
    , tileSize_(tileSize)
    , columns_(width >= 1 && tileSize >= 1 ? ceilDiv(width, tileSize) : 0)
    , rows_(height >= 1 && tileSize >= 1 ? ceilDiv(height, tileSize) : 0) {
    // The initializers run before this check, so they test the sizes themselves to avoid dividing
    // by zero.
    if (width < 1 || height < 1 || tileSize < 1) {
        std::abort();
    }
    tiles_.assign(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_), 0);
}

void DirtyRegion::mark(const DirtyRect& rect) {
    double x = rect.x;
    double y = rect.y;
    double w = rect.width;
    double h = rect.height;
    // Turns a negative size around: x = 10 with width -4 becomes x = 6 with width 4.
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    const double left = std::max(x, 0.0);
    const double top = std::max(y, 0.0);
    const double right = std::min(x + w, static_cast<double>(width_));
    const double bottom = std::min(y + h, static_cast<double>(height_));
    // Written so that NaN coordinates fail the test too.
    if (!(right > left) || !(bottom > top)) {
        return;
    }
    const int minX = static_cast<int>(std::floor(left));
    const int minY = static_cast<int>(std::floor(top));
    const int maxX = static_cast<int>(std::ceil(right));
    const int maxY = static_cast<int>(std::ceil(bottom));
    const int firstColumn = minX / tileSize_;
    // The end is exclusive, hence the - 1: with 32-pixel tiles, 30.5 to 64 covers columns 0 and 1,
    // while an end of 64.2 rounds up to 65 and reaches column 2.
    const int lastColumn = (maxX - 1) / tileSize_;
    const int firstRow = minY / tileSize_;
    const int lastRow = (maxY - 1) / tileSize_;
    for (int row = firstRow; row <= lastRow; ++row) {
        std::uint8_t* tile = &tiles_[index(row, firstColumn)];
        for (int column = firstColumn; column <= lastColumn; ++column, ++tile) {
            if (*tile == 0) {
                *tile = 1;
                ++dirtyTileCount_;
            }
        }
    }
}

void DirtyRegion::markAll() {
    std::memset(tiles_.data(), 1, tiles_.size());
    dirtyTileCount_ = tileCount();
}

void DirtyRegion::clear() {
    if (dirtyTileCount_ > 0) {
        std::memset(tiles_.data(), 0, tiles_.size());
        dirtyTileCount_ = 0;
    }
}

std::vector<link::PixelRect> DirtyRegion::rects() const {
    std::vector<link::PixelRect> result;
    if (dirtyTileCount_ <= 0) {
        return result;
    }
    // Runs of the previous and the current row with the index of the rectangle ending in them.
    // Both lists are ordered by first column, so finding a run of the previous row is one step
    // of a cursor that only moves forward.
    struct Run {
        int first;
        int last;
        std::size_t rect;
    };
    std::vector<Run> previous;
    std::vector<Run> current;
    const auto tile = static_cast<std::int64_t>(tileSize_);
    for (int row = 0; row < rows_; ++row) {
        current.clear();
        std::size_t cursor = 0;
        const std::uint8_t* line = &tiles_[index(row, 0)];
        int column = 0;
        while (column < columns_) {
            if (line[column] == 0) {
                ++column;
                continue;
            }
            const int first = column;
            while (column < columns_ && line[column] != 0) {
                ++column;
            }
            const int last = column - 1;
            while (cursor < previous.size() && previous[cursor].first < first) {
                ++cursor;
            }
            // Only a run with the same first and last column extends the rectangle above it. A
            // rectangle not continued in this row is missing from the next row's comparison, so it
            // cannot grow again across the gap.
            if (cursor < previous.size() && previous[cursor].first == first &&
                previous[cursor].last == last) {
                const std::size_t index = previous[cursor].rect;
                result[index].height += tile;
                current.push_back({first, last, index});
            } else {
                current.push_back({first, last, result.size()});
                result.push_back({first * tile, row * tile, (last - first + 1) * tile, tile});
            }
        }
        std::swap(previous, current);
    }
    // Whole tiles can pass the region's edge: at width 100 with 32-pixel tiles, columns 2 and 3
    // give x = 64 and width 64, cut here to 36.
    for (link::PixelRect& rect : result) {
        rect.width = std::min(rect.width, width_ - rect.x);
        rect.height = std::min(rect.height, height_ - rect.y);
    }
    return result;
}

} // namespace orvane::sender
