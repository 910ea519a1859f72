#pragma once

#include "link/PixelRect.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace orvane::receiver {

// What the last draws changed, so that a drawable still holding an older picture is brought up to
// date by drawing only those parts again. Areas are in the drawable's pixels; a full redraw is
// recorded as the whole drawable, which makes every drawable older than it draw everything.
class DamageHistory {
public:
    // Draws remembered: more than the drawables any source keeps in its ring.
    static constexpr std::size_t depth = 8;
    // Beyond this many rectangles an area becomes their bounding box.
    static constexpr std::size_t mostRects = 16;

    // The area to draw on a drawable whose pixels are age presents old (1: the picture presented
    // last) when this draw changes current; none when all of it must be drawn (age 0, older than
    // remembered, or older than a full redraw).
    std::optional<std::vector<link::PixelRect>> redrawArea(int age,
                                                           const std::vector<link::PixelRect>& current) const;
    // After a draw: what it changed.
    void record(std::vector<link::PixelRect> changed);
    // After a full redraw of a drawable of this size.
    void recordWhole(int width, int height);

    // At most mostRects rectangles covering the same pixels (or more), none of them empty.
    static std::vector<link::PixelRect> simplify(std::vector<link::PixelRect> rects);

private:
    struct Entry {
        std::vector<link::PixelRect> changed;
        bool whole = false;
    };
    std::deque<Entry> entries_; // newest last
};

} // namespace orvane::receiver
