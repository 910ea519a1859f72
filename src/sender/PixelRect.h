#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace orvane::sender {

// A whole-pixel rectangle of the display, origin top left.
struct PixelRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool operator==(const PixelRect&) const = default;

    // "(x,y width×height)", e.g. "(0,0 1920×1080)".
    std::string description() const;
};

std::ostream& operator<<(std::ostream& out, const PixelRect& rect);

} // namespace orvane::sender
