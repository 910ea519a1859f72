#pragma once

#include "sender/CapturedFrame.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::sender::pipewire {

// Finds the 32 × 32 tiles in which two BGRx frames of one size differ, for a capture that reports
// no damage of its own, and describes them as few rectangles in pixel coordinates (runs of dirty
// tiles in a tile row, stacked where consecutive rows have the same run). The fourth byte of a
// pixel and the padding at the end of a row are ignored. Tiles at the right and bottom edges are
// cut to the frame. Nothing is allocated per comparison; large frames are split into bands of
// tile rows that helper threads, owned by the comparator, compare at the same time.
class TileComparator {
public:
    static constexpr int tileSize = 32;

    // `threads` counts the calling thread: 1 compares on the caller only.
    TileComparator(int width, int height, int threads);
    ~TileComparator();
    TileComparator(const TileComparator&) = delete;
    TileComparator& operator=(const TileComparator&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Replaces `rects` with the rectangles of the tiles that differ; empty when none does. The
    // strides are in bytes and at least 4 × width. Call from one thread at a time.
    void compare(const std::uint8_t* previous, std::size_t previousStride, const std::uint8_t* current,
                 std::size_t currentStride, std::vector<DirtyRect>& rects);

    // The threads a frame of this size deserves on this machine: one for small frames, up to eight.
    static int threadsFor(int width, int height);

private:
    struct Job {
        const std::uint8_t* previous = nullptr;
        std::size_t previousStride = 0;
        const std::uint8_t* current = nullptr;
        std::size_t currentStride = 0;
    };

    void compareBand(int band);
    void work(int band);
    void collect(std::vector<DirtyRect>& rects);

    const int width_;
    const int height_;
    const int tilesWide_;
    const int tilesHigh_;
    const int bands_;
    std::vector<std::uint8_t> dirty_; // one flag per tile, row by row
    std::vector<int> openAbove_;      // collect(): rectangles still growing downwards, by run
    std::vector<int> openHere_;
    Job job_;

    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    std::uint64_t generation_ = 0;
    int pending_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_; // last: they start once everything above exists
};

} // namespace orvane::sender::pipewire
