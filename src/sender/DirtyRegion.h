#pragma once

#include "link/PixelRect.h"
#include "sender/CapturedFrame.h"

#include <cstdint>
#include <vector>

namespace orvane::sender {

// The union of changed areas between two frame updates, kept as square tiles so that nothing
// changed in a frame that was never sent gets lost. The frame sender and the dirty-rect
// auditor use 32-pixel tiles.
class DirtyRegion {
public:
    // All three must be at least 1; anything else is a programming error and aborts.
    DirtyRegion(int width, int height, int tileSize);

    int width() const { return width_; }
    int height() const { return height_; }
    int tileSize() const { return tileSize_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    int tileCount() const { return rows_ * columns_; }
    int dirtyTileCount() const { return dirtyTileCount_; }
    bool isDirty(int row, int column) const { return tiles_[index(row, column)] != 0; }
    // Row-major: the tile in row r, column c is entry r × columns + c; 1 = dirty.
    const std::vector<std::uint8_t>& tiles() const { return tiles_; }

    // Marks every tile the rectangle touches; fractional and negative-sized rectangles allowed.
    void mark(const DirtyRect& rect);
    void markAll();
    void clear();
    // The dirty tiles as non-overlapping rectangles, clipped to the region, in the order they start
    // (by first row, then left to right). Runs of equal extent in adjacent rows merge.
    std::vector<link::PixelRect> rects() const;

private:
    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
               static_cast<std::size_t>(column);
    }

    int width_;
    int height_;
    int tileSize_;
    int columns_;
    int rows_;
    std::vector<std::uint8_t> tiles_;
    int dirtyTileCount_ = 0;
};

} // namespace orvane::sender
