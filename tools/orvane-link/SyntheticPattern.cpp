/*
 * Computes moving test pictures in which each pixel depends only on its position, the frame number
 * and the pattern's size and kind. changes names the areas that differ from the frame before, and
 * draw paints any area of a given frame. The two must agree: SyntheticFrames repaints only the
 * reported areas of a reused buffer, so a pixel that changes outside them would stay out of date.
 * The constructor prepares the text grid for typing and a prerendered document for scroll; after
 * that nothing is modified.
 */
#include "SyntheticPattern.h"

#include <algorithm>
#include <cstring>

namespace orvane::tools {

namespace {

constexpr std::uint32_t opaque = 0xFF000000u;

// Packs alpha, red, green and blue from the top byte down: 0x3A, 0x3F, 0x4A gives 0xFF3A3F4A,
// which little-endian memory holds as 4A 3F 3A FF.
std::uint32_t bgra(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return opaque | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | b;
}

// Scatters the bits of v without any stored state, so redrawing a glyph always gives the same
// pixels. Zero maps to zero.
std::uint32_t hash(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v;
}

// Steps by bytesPerRow and not by width * 4, so rows may carry padding. y has to be non-negative;
// the drawing methods take it from a clipped area.
std::uint32_t* row(std::uint8_t* base, std::size_t bytesPerRow, std::int64_t y) {
    return reinterpret_cast<std::uint32_t*>(base + bytesPerRow * static_cast<std::size_t>(y));
}

// Clamps both edges before taking the size: x -10 with width 30 becomes x 0 with width 20. An area
// wholly outside ends with width or height 0, never negative.
link::PixelRect clip(const link::PixelRect& area, int width, int height) {
    const std::int64_t x0 = std::clamp<std::int64_t>(area.x, 0, width);
    const std::int64_t y0 = std::clamp<std::int64_t>(area.y, 0, height);
    const std::int64_t x1 = std::clamp<std::int64_t>(area.x + area.width, 0, width);
    const std::int64_t y1 = std::clamp<std::int64_t>(area.y + area.height, 0, height);
    return {x0, y0, std::max<std::int64_t>(0, x1 - x0), std::max<std::int64_t>(0, y1 - y0)};
}

// A dark text line on a light page: glyph-like blocks in rows 4–19 of every 24.
std::uint32_t documentPixel(int x, int documentRow) {
    const int line = documentRow / 24;
    const int inLine = documentRow % 24;
    const std::uint32_t light = bgra(0xF4, 0xF1, 0xEA);
    if (inLine < 4 || inLine >= 20) {
        return light;
    }
    const int glyph = x / 9;
    const std::uint32_t h = hash(static_cast<std::uint32_t>(line) * 977u + static_cast<std::uint32_t>(glyph));
    // One hash value in eight makes a whole glyph blank. The last of its nine columns is left
    // light in any case.
    if ((h & 7u) == 0 || x % 9 == 8) {
        return light; // spaces and the gap between glyphs
    }
    // Hashes each pixel of the glyph separately and inks three of the four possible results.
    const bool ink = (hash(h + static_cast<std::uint32_t>(inLine * 9 + x % 9)) & 3u) != 0;
    return ink ? bgra(0x20, 0x24, 0x30) : light;
}

} // namespace

std::optional<SyntheticPattern::Kind> SyntheticPattern::parse(std::string_view name) {
    for (Kind kind : {Kind::full, Kind::scroll, Kind::typing, Kind::still}) {
        // The parameter hides the function of the same name, so the call has to be qualified. The
        // match is exact, including case.
        if (name == SyntheticPattern::name(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

std::string_view SyntheticPattern::name(Kind kind) {
    switch (kind) {
    case Kind::full:
        return "full";
    case Kind::scroll:
        return "scroll";
    case Kind::typing:
        return "typing";
    case Kind::still:
        return "still";
    }
    // Reached only by a value that is none of the enumerators.
    return "still";
}

SyntheticPattern::SyntheticPattern(Kind kind, int width, int height)
    : kind_(kind)
    , width_(width)
    , height_(height) {
    if (kind == Kind::typing) {
        const link::PixelRect text = textArea();
        // Only whole cells count; typingPixel leaves the strip that remains at the right and
        // bottom as background.
        columns_ = static_cast<int>(text.width / cellWidth);
        rows_ = static_cast<int>(text.height / cellHeight);
    }
    if (kind == Kind::scroll) {
        // A period that is a whole number of text lines and of scroll steps.
        documentRows_ = 24 * scrollStep * 2;
        // Rendered once, so that drawScroll only has to copy rows.
        document_.resize(static_cast<std::size_t>(documentRows_) * static_cast<std::size_t>(width));
        for (int r = 0; r < documentRows_; ++r) {
            for (int x = 0; x < width; ++x) {
                document_[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x)] = documentPixel(x, r);
            }
        }
    }
}

// The middle half of the height: 1080 rows give top 270 and height 540. The two limits keep at
// least one row for a height of 1 and none for a height of 0.
link::PixelRect SyntheticPattern::band() const {
    const int top = height_ / 4;
    const int bottom = std::max(top + 1, height_ - height_ / 4);
    return {0, top, width_, std::min(bottom, height_) - top};
}

link::PixelRect SyntheticPattern::textArea() const {
    // Everything above the status box's row.
    return {0, 0, width_, std::max(0, height_ - statusHeight)};
}

std::uint32_t SyntheticPattern::background(int x, int y) const {
    // A quiet two-tone check of 64-pixel squares.
    return ((x / 64 + y / 64) & 1) != 0 ? bgra(0x3A, 0x3F, 0x4A) : bgra(0x34, 0x39, 0x43);
}

std::vector<link::PixelRect> SyntheticPattern::changes(std::uint64_t frame) const {
    const link::PixelRect whole{0, 0, width_, height_};
    // There is no earlier frame to differ from, so the first one is all change, even for still.
    if (frame == 0) {
        return {whole};
    }
    switch (kind_) {
    case Kind::full:
        return {whole};
    case Kind::scroll:
        return {band()};
    case Kind::still:
        return {};
    case Kind::typing: {
        std::vector<link::PixelRect> rects;
        const std::uint64_t cells = static_cast<std::uint64_t>(columns_) * static_cast<std::uint64_t>(rows_);
        if (cells > 0) {
            // typed is both the number of finished cells on the page and the index of the cursor's
            // cell. With 5 columns, typed 5 reports cell 4, the end of the first row, and cell 5,
            // the start of the second.
            const std::uint64_t typed = frame % cells;
            if (typed == 0) {
                rects.push_back(clip(textArea(), width_, height_)); // a new page
            } else {
                // The cell just typed (it showed the cursor) and the cursor's new cell, which may
                // start the next row.
                for (std::uint64_t cell : {typed - 1, typed}) {
                    const auto column =
                        static_cast<std::int64_t>(cell % static_cast<std::uint64_t>(columns_));
                    const auto line = static_cast<std::int64_t>(cell / static_cast<std::uint64_t>(columns_));
                    rects.push_back({column * cellWidth, line * cellHeight, cellWidth, cellHeight});
                }
            }
        }
        // Matches typingPixel, where the box's colour depends on frame / statusEvery and so
        // changes only on these frames.
        if (frame % statusEvery == 0) {
            // On a picture smaller than the box the corner is negative, and clipping cuts it back
            // to the visible part.
            rects.push_back(clip({width_ - statusWidth, height_ - statusHeight, statusWidth, statusHeight},
                                 width_, height_));
        }
        rects.erase(std::remove_if(rects.begin(), rects.end(),
                                   [](const link::PixelRect& r) { return r.width <= 0 || r.height <= 0; }),
                    rects.end());
        return rects;
    }
    }
    return {};
}

void SyntheticPattern::draw(std::uint8_t* base, std::size_t bytesPerRow, const link::PixelRect& requested,
                            std::uint64_t frame) const {
    // The drawing methods write without bounds checks and rely on this clipping. base is the start
    // of the whole buffer, not of the requested area.
    const link::PixelRect area = clip(requested, width_, height_);
    if (area.width == 0 || area.height == 0) {
        return;
    }
    switch (kind_) {
    case Kind::full:
        drawFull(base, bytesPerRow, area, frame);
        return;
    case Kind::scroll:
        drawScroll(base, bytesPerRow, area, frame);
        return;
    case Kind::typing:
        drawTyping(base, bytesPerRow, area, frame);
        return;
    case Kind::still:
        for (std::int64_t y = area.y; y < area.y + area.height; ++y) {
            std::uint32_t* line = row(base, bytesPerRow, y);
            for (std::int64_t x = area.x; x < area.x + area.width; ++x) {
                line[x] = background(static_cast<int>(x), static_cast<int>(y));
            }
        }
        return;
    }
}

void SyntheticPattern::drawFull(std::uint8_t* base, std::size_t bytesPerRow, const link::PixelRect& area,
                                std::uint64_t frame) const {
    // Diagonal colour bands that move every frame; constant along runs of 32 pixels so that a
    // frame costs about a memory fill.
    const auto shift = static_cast<std::uint32_t>(frame * 5);
    for (std::int64_t y = area.y; y < area.y + area.height; ++y) {
        std::uint32_t* line = row(base, bytesPerRow, y);
        std::int64_t x = area.x;
        while (x < area.x + area.width) {
            // Ends at the next multiple of 32 or at the area's edge: from x 40 the run reaches 64.
            // Colours follow x / 32, so an area starting inside a block matches a full redraw.
            const std::int64_t runEnd = std::min(area.x + area.width, (x / 32 + 1) * 32);
            // One row down has the same effect as 32 pixels to the right, which makes the bands
            // diagonal. At x 64, y 3, frame 2, v is 2 + 3 + 10 = 15, giving red 15, green 45 and
            // blue 240.
            const auto v = static_cast<std::uint32_t>(x / 32 + y) + shift;
            const std::uint32_t colour = bgra(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v * 3),
                                              static_cast<std::uint8_t>(255 - v));
            std::fill(line + x, line + runEnd, colour);
            x = runEnd;
        }
    }
}

void SyntheticPattern::drawScroll(std::uint8_t* base, std::size_t bytesPerRow, const link::PixelRect& area,
                                  std::uint64_t frame) const {
    const link::PixelRect b = band();
    const std::uint64_t offset = frame * static_cast<std::uint64_t>(scrollStep);
    for (std::int64_t y = area.y; y < area.y + area.height; ++y) {
        std::uint32_t* line = row(base, bytesPerRow, y);
        if (y >= b.y && y < b.y + b.height) {
            // Frame 48 has moved by 48 * scrollStep rows, which is exactly documentRows_, so the
            // band then looks as it did in frame 0.
            const auto documentRow = static_cast<std::size_t>((static_cast<std::uint64_t>(y - b.y) + offset) %
                                                              static_cast<std::uint64_t>(documentRows_));
            const std::uint32_t* source = document_.data() + documentRow * static_cast<std::size_t>(width_);
            // The document's rows are packed at width_ pixels of 4 bytes, whatever bytesPerRow is,
            // and its columns line up with the buffer's.
            std::memcpy(line + area.x, source + area.x, static_cast<std::size_t>(area.width) * 4);
        } else {
            for (std::int64_t x = area.x; x < area.x + area.width; ++x) {
                line[x] = background(static_cast<int>(x), static_cast<int>(y));
            }
        }
    }
}

std::uint32_t SyntheticPattern::typingPixel(int x, int y, std::uint64_t frame) const {
    const link::PixelRect status{width_ - statusWidth, height_ - statusHeight, statusWidth, statusHeight};
    // Tested first, as the box lies below the text area and belongs to no cell.
    if (x >= status.x && y >= status.y) {
        // A counter of sorts: its colour steps every statusEvery frames.
        const auto step = static_cast<std::uint32_t>(frame / statusEvery);
        // The casts wrap at 256: step 7 gives 280, stored as red 24. Blue rises by one for each
        // pixel to the right.
        return bgra(static_cast<std::uint8_t>(step * 40), 0x80,
                    static_cast<std::uint8_t>(0x90 + (x - status.x)));
    }
    const int column = x / cellWidth;
    const int line = y / cellHeight;
    // Also catches a grid without columns or rows, so cells below cannot be zero when it divides.
    if (column >= columns_ || line >= rows_) {
        return background(x, y);
    }
    const std::uint64_t cells = static_cast<std::uint64_t>(columns_) * static_cast<std::uint64_t>(rows_);
    const std::uint64_t typed = frame % cells;
    const std::uint64_t page = frame / cells;
    const std::uint64_t cell = static_cast<std::uint64_t>(line) * static_cast<std::uint64_t>(columns_) +
                               static_cast<std::uint64_t>(column);
    const int cx = x % cellWidth;
    const int cy = y % cellHeight;
    // Cells before typed hold text, typed itself holds the cursor and later ones are still empty.
    if (cell == typed) {
        return cx < 2 && cy >= 4 && cy < 28 ? bgra(0xFF, 0xFF, 0xFF) : background(x, y); // the cursor
    }
    if (cell > typed) {
        return background(x, y);
    }
    // The page number is mixed in so that each page gets other text. Cell 0 of page 0 hashes to 0
    // and is therefore a space.
    const std::uint32_t glyph = hash(static_cast<std::uint32_t>(cell * 31 + page * 7919));
    if ((glyph & 15u) == 0 || cx < 2 || cx >= 14 || cy < 8 || cy >= 26) {
        return background(x, y); // a space, or the cell's margin
    }
    // Ink is decided per block of 3 by 3 pixels. Within the margins cx / 3 runs from 0 to 4, so
    // the factor 5 gives each block its own number: cx 7, cy 10 is 3 * 5 + 2 = 17.
    const bool ink = (hash(glyph + static_cast<std::uint32_t>((cy / 3) * 5 + (cx / 3))) & 1u) != 0;
    return ink ? bgra(0xE8, 0xE8, 0xE0) : background(x, y);
}

void SyntheticPattern::drawTyping(std::uint8_t* base, std::size_t bytesPerRow, const link::PixelRect& area,
                                  std::uint64_t frame) const {
    for (std::int64_t y = area.y; y < area.y + area.height; ++y) {
        std::uint32_t* line = row(base, bytesPerRow, y);
        for (std::int64_t x = area.x; x < area.x + area.width; ++x) {
            line[x] = typingPixel(static_cast<int>(x), static_cast<int>(y), frame);
        }
    }
}

} // namespace orvane::tools
