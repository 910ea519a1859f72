#pragma once

#include "link/PixelRect.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::tools {

// Deterministic screen content for a synthetic capture: the content of frame n is a function of
// n alone, and changes(n) names exactly the rectangles in which frame n differs from frame n − 1.
//   full    every pixel changes every frame
//   scroll  the middle half of the rows scrolls up by 8 rows a frame, like a document
//   typing  one character cell a frame is typed, the cursor moves on, a status box changes
//           every 30 frames; a full page starts over from a clean page
//   still   nothing changes after the first frame
class SyntheticPattern {
public:
    enum class Kind { full, scroll, typing, still };

    static std::optional<Kind> parse(std::string_view name);
    static std::string_view name(Kind kind);

    static constexpr int scrollStep = 8;   // rows per frame
    static constexpr int cellWidth = 16;   // typing
    static constexpr int cellHeight = 32;  // typing
    static constexpr int statusEvery = 30; // frames between status box changes
    static constexpr int statusWidth = 96; // the status box in the bottom-right corner
    static constexpr int statusHeight = 16;

    SyntheticPattern(Kind kind, int width, int height);

    Kind kind() const { return kind_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Frame 0 is the whole display; the rectangles lie inside the display.
    std::vector<link::PixelRect> changes(std::uint64_t frame) const;
    // Writes frame's content inside area (clipped to the display) into a BGRA image.
    void draw(std::uint8_t* base, std::size_t bytesPerRow, const link::PixelRect& area,
              std::uint64_t frame) const;

    // The scrolling band (scroll) and the text area (typing).
    link::PixelRect band() const;
    link::PixelRect textArea() const;

private:
    std::uint32_t background(int x, int y) const;
    void drawFull(std::uint8_t* base, std::size_t bytesPerRow, const link::PixelRect& area,
                  std::uint64_t frame) const;
    void drawScroll(std::uint8_t* base, std::size_t bytesPerRow, const link::PixelRect& area,
                    std::uint64_t frame) const;
    void drawTyping(std::uint8_t* base, std::size_t bytesPerRow, const link::PixelRect& area,
                    std::uint64_t frame) const;
    std::uint32_t typingPixel(int x, int y, std::uint64_t frame) const;

    Kind kind_;
    int width_;
    int height_;
    int columns_ = 0; // typing cells
    int rows_ = 0;
    // One period of the scrolled document, full-width rows, made once.
    std::vector<std::uint32_t> document_;
    int documentRows_ = 0;
};

} // namespace orvane::tools
