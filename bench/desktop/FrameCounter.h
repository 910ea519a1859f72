#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvane::bench {

// A frame number drawn into the picture's top-left corner: 32 cells of 8 × 8 pixels in a row,
// white for a set bit, the low 16 bits of the number and then their complement, so that a
// counter caught half drawn does not decode.
class FrameCounter {
public:
    static constexpr int left = 8;
    static constexpr int top = 8;
    static constexpr int cell = 8;
    static constexpr int cells = 32;
    static constexpr int width = cell * cells;
    static constexpr int height = cell;

    struct Cell {
        int x = 0;
        int y = 0;
        bool white = false;
    };

    // Every cell of the counter for `number`, left to right.
    static std::vector<Cell> draw(std::uint32_t number);
    // Reads the counter through `pixel` (x, y to B, G, R, X as 0xXXRRGGBB, or none where the
    // picture holds nothing); none when a cell cannot be read or the check fails.
    static std::optional<std::uint16_t>
    decode(const std::function<std::optional<std::uint32_t>(int, int)>& pixel);
};

} // namespace orvane::bench
