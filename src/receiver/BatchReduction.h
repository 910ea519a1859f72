#pragma once

#include "link/PixelRect.h"
#include "receiver/ReceivedFrame.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::receiver {

// Which rectangles of a batch of frames to copy into the surface so that the picture is the one
// of copying every rectangle in order, with less copied: a rectangle that a later one of the
// batch covers entirely is left out (a whole-display one thus makes every earlier one moot);
// one that is covered only in part is kept whole.
class BatchReduction {
public:
    // Rectangles of one frame, in order, are compared with at most this many of the largest later
    // ones: enough for the few large areas that cover others, and a bound on the work however many
    // rectangles arrive.
    static constexpr std::size_t coverers = 32;

    struct Upload {
        std::size_t frame;
        std::size_t rect;
        bool operator==(const Upload&) const = default;
    };

    // In the order of the frames and of their rectangles. A rectangle that does not lie within the
    // width × height surface or whose pixels do not lie within its slot is never copied and covers
    // nothing.
    static std::vector<Upload> uploads(std::span<const ReceivedFrame* const> frames, std::int64_t width,
                                       std::int64_t height);

    // Whether the rectangle lies within the surface and its pixels within capacity bytes, checked
    // without overflow for any values.
    static bool fits(const ReceivedRect& rect, std::int64_t width, std::int64_t height, std::size_t capacity);
};

} // namespace orvane::receiver
