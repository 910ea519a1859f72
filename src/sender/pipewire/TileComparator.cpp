/*
 * Compares two frames tile by tile into one flag per tile, then merges the flags into rectangles.
 * compare() publishes the job under the mutex by raising a generation number, works on band 0
 * itself and waits until the helpers have finished the other bands. Only then does collect() read
 * the flags, on the calling thread. The bands cover separate tile rows, so the flags need no lock
 * while they are written.
 */
#include "sender/pipewire/TileComparator.h"

#include "platform/ThreadName.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace orvane::sender::pipewire {

namespace {

// On a big-endian machine the mask below would drop blue and keep the undefined byte.
static_assert(std::endian::native == std::endian::little, "BGRx pixels are read as little-endian words");

// Blue, green and red of a BGRx pixel read as a 32-bit word; the fourth byte is undefined.
constexpr std::uint32_t colourBits = 0x00FFFFFF;
constexpr int tileBytes = TileComparator::tileSize * 4;

// Sixteen bytes at a time, in whatever vector registers the target has.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

// memcpy allows any address: neither the frames nor their strides have to be multiples of 16
// bytes.
inline Lanes load(const std::uint8_t* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One full tile row: 32 pixels.
inline bool tileRowDiffers(const std::uint8_t* a, const std::uint8_t* b) {
    Lanes acc = load(a) ^ load(b);
    for (int i = 16; i < tileBytes; i += 16) {
        acc |= load(a + i) ^ load(b + i);
    }
    // One mask at the end is enough, since differences in the fourth byte stay in their own bits
    // through every OR.
    acc &= colourBits;
    return (acc[0] | acc[1] | acc[2] | acc[3]) != 0;
}

// The narrower last tile of a row.
inline bool pixelsDiffer(const std::uint8_t* a, const std::uint8_t* b, int pixels) {
    std::uint32_t acc = 0;
    for (int i = 0; i < pixels; ++i) {
        std::uint32_t x, y;
        std::memcpy(&x, a + 4 * i, 4);
        std::memcpy(&y, b + 4 * i, 4);
        acc |= x ^ y;
    }
    return (acc & colourBits) != 0;
}

// Bands of at least this many tile rows are worth a thread of their own.
constexpr int minimumBandRows = 8;

} // namespace

int TileComparator::threadsFor(int width, int height) {
    // One thread reads about 8 GB/s of two frames; a helper per half a million pixels keeps a
    // 3456 × 2234 comparison near 2 ms where the machine has the cores.
    const long long pixels = static_cast<long long>(std::max(0, width)) * std::max(0, height);
    // hardware_concurrency() may return 0 when the count is unknown, which is taken as one core. A
    // 1920 × 1080 frame has 2,073,600 pixels, so it gets 4 threads, or 2 on a machine with two
    // cores.
    const long long cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(pixels / 500'000, 1LL, std::min(cores, 8LL)));
}

// Sizes round up to whole tiles: 2234 pixels make 70 tile rows, the last one 26 pixels high. The
// band count can be lower than the threads asked for: 720 pixels make 23 tile rows, hence at most
// 2 bands. Runs within a row are separated by clean tiles, so three ints per tile always hold
// them.
TileComparator::TileComparator(int width, int height, int threads)
    : width_(std::max(0, width))
    , height_(std::max(0, height))
    , tilesWide_((width_ + tileSize - 1) / tileSize)
    , tilesHigh_((height_ + tileSize - 1) / tileSize)
    , bands_(std::max(1, std::min(threads, std::max(1, tilesHigh_ / minimumBandRows))))
    , dirty_(static_cast<std::size_t>(tilesWide_) * static_cast<std::size_t>(tilesHigh_))
    , openAbove_(static_cast<std::size_t>(tilesWide_) * 3)
    , openHere_(static_cast<std::size_t>(tilesWide_) * 3) {
    // Band 0 has no worker, as the thread that calls compare() takes it.
    for (int band = 1; band < bands_; ++band) {
        workers_.emplace_back([this, band] { work(band); });
    }
}

TileComparator::~TileComparator() {
    {
        // Setting the flag under the mutex keeps a worker from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
}

// Each worker remembers the last generation it handled, so a spurious wake-up does no work and a
// thread that starts late still finds its first job.
void TileComparator::work(int band) {
    platform::ThreadName::setCurrent("Orvane.tiles");
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
        }
        compareBand(band);
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            last = --pending_ == 0;
        }
        if (last) {
            done_.notify_one();
        }
    }
}

void TileComparator::compareBand(int band) {
    // Neighbouring bands share the same rounded boundary, so no row is skipped or done twice: 23
    // rows in 2 bands give 0 to 11 and 11 to 23, end excluded.
    const int firstRow = tilesHigh_ * band / bands_;
    const int endRow = tilesHigh_ * (band + 1) / bands_;
    const int fullTiles = width_ / tileSize;
    const int tailPixels = width_ % tileSize;
    const auto rowBytes = static_cast<std::size_t>(width_) * 4;
    for (int tileRow = firstRow; tileRow < endRow; ++tileRow) {
        std::uint8_t* flags = dirty_.data() + static_cast<std::size_t>(tileRow) * tilesWide_;
        std::fill(flags, flags + tilesWide_, std::uint8_t{0});
        // Counts the tiles not yet found dirty; at zero the remaining pixel rows cannot change the
        // result and are not read.
        int clean = tilesWide_;
        const int top = tileRow * tileSize;
        const int bottom = std::min(height_, top + tileSize);
        for (int y = top; y < bottom && clean > 0; ++y) {
            const std::uint8_t* a = job_.previous + static_cast<std::size_t>(y) * job_.previousStride;
            const std::uint8_t* b = job_.current + static_cast<std::size_t>(y) * job_.currentStride;
            // Most rows did not change at all: the C library's comparison reads them fastest.
            if (std::memcmp(a, b, rowBytes) == 0) {
                continue;
            }
            for (int t = 0; t < fullTiles; ++t) {
                if (!flags[t] && tileRowDiffers(a + t * tileBytes, b + t * tileBytes)) {
                    flags[t] = 1;
                    --clean;
                }
            }
            // The test of tailPixels must come first: without a narrower tile, flags[fullTiles]
            // lies past this row's flags.
            if (tailPixels && !flags[fullTiles] &&
                pixelsDiffer(a + fullTiles * tileBytes, b + fullTiles * tileBytes, tailPixels)) {
                flags[fullTiles] = 1;
                --clean;
            }
        }
    }
}

void TileComparator::compare(const std::uint8_t* previous, std::size_t previousStride,
                             const std::uint8_t* current, std::size_t currentStride,
                             std::vector<DirtyRect>& rects) {
    rects.clear();
    if (tilesWide_ == 0 || tilesHigh_ == 0) {
        return;
    }
    // Written without the lock because the workers are idle between comparisons; the locked
    // section below makes it visible to them.
    job_ = Job{previous, previousStride, current, currentStride};
    if (!workers_.empty()) {
        {
            std::lock_guard lock(mutex_);
            // The count and the generation change together, so that no worker can finish before it
            // has been counted.
            pending_ = static_cast<int>(workers_.size());
            ++generation_;
        }
        start_.notify_all();
    }
    compareBand(0);
    if (!workers_.empty()) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }
    collect(rects);
}

// For example, with dirty tiles 1, 2 and 4 in one row and 1, 2 in the next, the first row opens
// two rectangles; the second makes the one at x = 32 64 pixels high and leaves the other at 32.
void TileComparator::collect(std::vector<DirtyRect>& rects) {
    // Open rectangles are kept as (first tile, end tile, index in rects), sorted by first tile.
    int above = 0;
    for (int tileRow = 0; tileRow < tilesHigh_; ++tileRow) {
        const std::uint8_t* flags = dirty_.data() + static_cast<std::size_t>(tileRow) * tilesWide_;
        const double top = tileRow * tileSize;
        const double rowHeight = std::min(height_, (tileRow + 1) * tileSize) - tileRow * tileSize;
        int here = 0;
        int a = 0; // next open rectangle above to look at
        for (int t = 0; t < tilesWide_;) {
            if (!flags[t]) {
                ++t;
                continue;
            }
            const int first = t;
            while (t < tilesWide_ && flags[t]) {
                ++t;
            }
            const int end = t;
            // Both lists are sorted, so a run above that starts further left cannot match this run
            // or a later one.
            while (a < above && openAbove_[3 * a] < first) {
                ++a;
            }
            int index;
            // Both ends must match, otherwise the stack would not be a rectangle; a run that
            // differs opens a new one.
            if (a < above && openAbove_[3 * a] == first && openAbove_[3 * a + 1] == end) {
                index = openAbove_[3 * a + 2];
                rects[static_cast<std::size_t>(index)].height += rowHeight;
                ++a;
            } else {
                const double x = first * tileSize;
                const double right = std::min(width_, end * tileSize);
                index = static_cast<int>(rects.size());
                rects.push_back(DirtyRect{x, top, right - x, rowHeight});
            }
            openHere_[3 * here] = first;
            openHere_[3 * here + 1] = end;
            openHere_[3 * here + 2] = index;
            ++here;
        }
        // Only this row's runs can grow further. A row without dirty tiles leaves none open.
        std::swap(openAbove_, openHere_);
        above = here;
    }
}

} // namespace orvane::sender::pipewire
