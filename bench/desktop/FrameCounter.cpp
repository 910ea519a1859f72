/*
 * Turns a number into black and white cells and reads it back from pixels, with both directions
 * sharing one bit order: cell 0 is the lowest bit.
 */
#include "FrameCounter.h"

namespace orvane::bench {

std::vector<FrameCounter::Cell> FrameCounter::draw(std::uint32_t number) {
    const std::uint32_t low = number & 0xFFFFu;
    // Number 5 gives 0xFFFA0005. An all-black or all-white strip can never pass decode()'s check.
    const std::uint32_t bits = low | ((~low & 0xFFFFu) << 16);
    std::vector<Cell> result;
    for (int i = 0; i < cells; ++i) {
        result.push_back({left + i * cell, top, ((bits >> i) & 1u) != 0});
    }
    return result;
}

std::optional<std::uint16_t>
FrameCounter::decode(const std::function<std::optional<std::uint32_t>(int, int)>& pixel) {
    std::uint32_t bits = 0;
    for (int i = 0; i < cells; ++i) {
        // Samples the cell's centre, away from blurred edges.
        const auto value = pixel(left + i * cell + cell / 2, top + cell / 2);
        if (!value) {
            return std::nullopt;
        }
        const std::uint32_t green = (*value >> 8) & 0xFFu;
        if (green >= 128) {
            bits |= 1u << i;
        }
    }
    const std::uint32_t low = bits & 0xFFFFu;
    if ((bits >> 16) != (~low & 0xFFFFu)) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(low);
}

} // namespace orvane::bench
