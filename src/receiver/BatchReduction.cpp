/*
 * Picks the rectangles of a batch that still need copying. uploads() first gathers those that pass
 * fits(), then walks them from newest to oldest against a short list of covering areas, and
 * finally returns the survivors in their original order. Because fits() runs first, a malformed
 * rectangle can never hide a valid one.
 */
#include "receiver/BatchReduction.h"

#include <algorithm>

namespace orvane::receiver {

bool BatchReduction::fits(const ReceivedRect& rect, std::int64_t width, std::int64_t height,
                          std::size_t capacity) {
    if (rect.width <= 0 || rect.height <= 0 || rect.x < 0 || rect.y < 0 || rect.offset < 0) {
        return false;
    }
    // Subtracting avoids the overflow that x + width could cause. On a surface 1920 wide, a
    // rectangle 100 wide may start at 1820 at most.
    if (rect.width > width || rect.x > width - rect.width || rect.height > height ||
        rect.y > height - rect.height) {
        return false;
    }
    // Within the surface, width × height × 4 is far from overflowing.
    const auto bytes = static_cast<std::uint64_t>(rect.width) * static_cast<std::uint64_t>(rect.height) * 4;
    const auto offset = static_cast<std::uint64_t>(rect.offset);
    // The first test keeps the unsigned subtraction from wrapping. With 400 bytes and a capacity
    // of 1000, the offset may be up to 600.
    return bytes <= capacity && offset <= capacity - bytes;
}

std::vector<BatchReduction::Upload> BatchReduction::uploads(std::span<const ReceivedFrame* const> frames,
                                                            std::int64_t width, std::int64_t height) {
    std::vector<Upload> all;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const ReceivedFrame& frame = *frames[f];
        // A frame without a slot gets capacity 0, which no rectangle fits, since even one pixel
        // takes 4 bytes.
        const std::size_t capacity = frame.slot ? frame.slot->capacity() : 0;
        for (std::size_t r = 0; r < frame.rects.size(); ++r) {
            if (fits(frame.rects[r], width, height, capacity)) {
                all.push_back(Upload{f, r});
            }
        }
    }
    const auto area = [&](const Upload& upload) {
        const ReceivedRect& rect = frames[upload.frame]->rects[upload.rect];
        return link::PixelRect{rect.x, rect.y, rect.width, rect.height};
    };

    // From the newest back: each rectangle is compared with the largest of those after it.
    std::vector<bool> keep(all.size(), true);
    std::vector<link::PixelRect> later;
    later.reserve(coverers);
    const link::PixelRect display{0, 0, width, height};
    for (std::size_t i = all.size(); i-- > 0;) {
        const link::PixelRect rect = area(all[i]);
        if (std::any_of(later.begin(), later.end(),
                        [&](const link::PixelRect& cover) { return cover.contains(rect); })) {
            // Not added to the list, as its cover already hides whatever it would.
            keep[i] = false;
            continue;
        }
        if (rect.contains(display)) {
            // Everything before a whole-display rectangle is moot.
            std::fill(keep.begin(), keep.begin() + static_cast<std::ptrdiff_t>(i), false);
            // The whole-display rectangle itself stays, because the fill ends just before i.
            break;
        }
        const auto size = [](const link::PixelRect& r) { return r.width * r.height; };
        if (later.size() < coverers) {
            later.push_back(rect);
        } else {
            auto smallest = std::min_element(
                later.begin(), later.end(),
                [&](const link::PixelRect& a, const link::PixelRect& b) { return size(a) < size(b); });
            // Leaving out a smaller area is harmless: at worst an earlier rectangle is copied
            // needlessly and then overwritten.
            if (size(*smallest) < size(rect)) {
                *smallest = rect;
            }
        }
    }
    std::vector<Upload> kept;
    kept.reserve(all.size());
    // Goes forward again, since partly overlapping rectangles must be copied oldest first for the
    // newest pixels to win.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (keep[i]) {
            kept.push_back(all[i]);
        }
    }
    return kept;
}

} // namespace orvane::receiver
