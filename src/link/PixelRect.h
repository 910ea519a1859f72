#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

namespace orvane::link {

// An area of a picture in whole pixels. Which corner the origin is depends on the picture: the
// sender's display counts rows from the top, GL framebuffers from the bottom.
struct PixelRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    bool contains(const PixelRect& other) const {
        return other.x >= x && other.y >= y && other.x + other.width <= x + width &&
               other.y + other.height <= y + height;
    }
    // The smallest rectangle holding both (either may be empty).
    PixelRect united(const PixelRect& other) const {
        if (empty()) {
            return other;
        }
        if (other.empty()) {
            return *this;
        }
        const std::int64_t left = std::min(x, other.x);
        const std::int64_t top = std::min(y, other.y);
        const std::int64_t right = std::max(x + width, other.x + other.width);
        const std::int64_t bottom = std::max(y + height, other.y + other.height);
        return PixelRect{left, top, right - left, bottom - top};
    }
    bool operator==(const PixelRect&) const = default;

    // "(x,y width×height)", e.g. "(0,0 1920×1080)".
    std::string description() const;
};

std::ostream& operator<<(std::ostream& out, const PixelRect& rect);

} // namespace orvane::link
