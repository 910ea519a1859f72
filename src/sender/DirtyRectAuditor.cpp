/*
 * Checks reported dirty rectangles against the pixels themselves. Each call to audit compares the
 * frame with a private copy of the one before, tile by tile, and looks up each changed tile in a
 * DirtyRegion built from the reported rectangles. The frame then replaces the copy, and the counts
 * are logged and zeroed once a second has passed since the last report.
 */
#include "sender/DirtyRectAuditor.h"

#include "platform/Log.h"
#include "sender/DirtyRegion.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane::sender {

namespace {

constexpr int tileSize = 32;
constexpr std::size_t alignment = 64;

// Unlocks the buffer on every way out.
class ReadLock {
public:
    explicit ReadLock(PixelBuffer& buffer)
        : buffer_(buffer) {
        buffer_.lockForReading();
    }
    ~ReadLock() { buffer_.unlockForReading(); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    PixelBuffer& buffer_;
};

} // namespace

// The copy comes from std::aligned_alloc, so it has to go back through std::free and not delete.
void DirtyRectAuditor::Free::operator()(std::uint8_t* p) const {
    std::free(p);
}

// The initializer of lastReport_ calls clock_, which works because the header declares clock_
// first; members are initialized in declaration order.
DirtyRectAuditor::DirtyRectAuditor(Clock clock)
    : clock_(std::move(clock))
    , lastReport_(clock_()) {}

void DirtyRectAuditor::audit(PixelBuffer& buffer, const std::vector<DirtyRect>& reported) {
    ReadLock lock(buffer);
    const std::uint8_t* base = buffer.baseAddress();
    if (!base) {
        return;
    }
    const int width = buffer.width();
    const int height = buffer.height();
    const std::size_t bytesPerRow = buffer.bytesPerRow();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    if (width < 1 || height < 1 || bytesPerRow < rowBytes) {
        return; // no picture to compare, or rows shorter than their pixels
    }
    // The copy is packed: rows follow each other at rowBytes without the padding that bytesPerRow
    // may include. Hence the two different strides in the comparison below.
    auto copyFrame = [&] {
        for (int row = 0; row < height; ++row) {
            std::memcpy(previous_.get() + static_cast<std::size_t>(row) * rowBytes,
                        base + static_cast<std::size_t>(row) * bytesPerRow, rowBytes);
        }
    };

    // A first frame or a new size leaves nothing to compare with, so the frame is only stored and
    // not counted.
    if (!previous_ || width != width_ || height != height_) {
        previous_.reset();
        const std::size_t bytes = rowBytes * static_cast<std::size_t>(height);
        // std::aligned_alloc wants a size that is a multiple of the alignment: a 100 by 1 frame
        // has 400 bytes, which becomes 448.
        const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
        previous_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(alignment, rounded)));
        if (!previous_) {
            width_ = height_ = 0;
            return;
        }
        width_ = width;
        height_ = height;
        copyFrame();
        return;
    }

    DirtyRegion marked(width, height, tileSize);
    for (const auto& rect : reported) {
        marked.mark(rect);
    }
    for (int r = 0; r < marked.rows(); ++r) {
        const int top = r * tileSize;
        const int bottom = std::min(height, top + tileSize);
        for (int c = 0; c < marked.columns(); ++c) {
            const int left = c * tileSize;
            // The last column may be narrower than a tile. At width 100, column 3 starts at pixel
            // 96 and compares 4 pixels, or 16 bytes.
            const std::size_t tileBytes =
                static_cast<std::size_t>(std::min(width, left + tileSize) - left) * 4;
            bool changed = false;
            // One differing row settles the tile, so the loop stops there.
            for (int y = top; y < bottom && !changed; ++y) {
                changed = std::memcmp(base + static_cast<std::size_t>(y) * bytesPerRow +
                                          static_cast<std::size_t>(left) * 4,
                                      previous_.get() + static_cast<std::size_t>(y) * rowBytes +
                                          static_cast<std::size_t>(left) * 4,
                                      tileBytes) != 0;
            }
            if (changed) {
                ++changedTiles_;
                if (!marked.isDirty(r, c)) {
                    ++missedTiles_;
                }
            }
        }
    }
    // Has to come after the comparison, which still needs the old pixels.
    copyFrame();
    ++frames_;

    const auto now = clock_();
    // Checked only when a frame is audited, so a still screen logs nothing and the next line may
    // span more than a second.
    if (now - lastReport_ >= std::chrono::seconds(1)) {
        char line[160];
        std::snprintf(line, sizeof line, "Dirty-rect audit: %ld frames, %ld changed tiles, %ld not reported",
                      static_cast<long>(frames_), static_cast<long>(changedTiles_),
                      static_cast<long>(missedTiles_));
        if (missedTiles_ == 0) {
            platform::Log::info(platform::LogCategory::capture, line);
        } else {
            platform::Log::error(platform::LogCategory::capture, line);
        }
        frames_ = changedTiles_ = missedTiles_ = 0;
        lastReport_ = now;
    }
}

} // namespace orvane::sender
