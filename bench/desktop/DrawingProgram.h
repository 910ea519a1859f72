#pragma once

#include "Stamps.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _XGC* GC;

namespace orvane::platform::x11 {
class X11Connection;
}

namespace orvane::bench {

// A client of the captured X server that draws like a person's programs do, in one window over
// the whole screen, frame after frame, with the frame's number in the top-left corner
// (FrameCounter) drawn last:
//   scroll  a document window (half the screen's width, the middle half of its rows) scrolls up
//           by 8 rows a frame, the next text coming in at its bottom
//   typing  four 16 × 24 character cells are typed a frame in an editor, the cursor moving on
//   full    every pixel changes every frame
//   text    a terminal (the screen's width, all but a margin of its rows) with text in a real font
//           (a Type1 monospace font of the server, else its built-in "fixed") scrolls up by one
//           line a frame, a new line of words coming in at the bottom
//   photo   a photo-like area (noise over a gradient, the middle quarter of the screen) changes
//           every frame: content that hardly compresses
class DrawingProgram {
public:
    enum class Pattern { scroll, typing, full, text, photo };
    static std::optional<Pattern> parse(std::string_view name);
    static std::string_view name(Pattern pattern);

    static constexpr int scrollStep = 8;
    static constexpr int cellWidth = 16;
    static constexpr int cellHeight = 24;
    static constexpr int cellsPerFrame = 4;

    // Throws platform::Error when the server cannot be reached.
    DrawingProgram(const std::string& displayName, const std::string& authorityFile, Pattern pattern,
                   int width, int height);
    ~DrawingProgram();
    DrawingProgram(const DrawingProgram&) = delete;
    DrawingProgram& operator=(const DrawingProgram&) = delete;

    // Draws frames 0, 1, 2, … `fps` a second (at once when it falls behind) until `stop`; each
    // is stamped as its drawing starts, drawn with the server grabbed (so that no other client
    // sees half of it) and the next waits until the server has drawn it (XSync).
    void run(Stamps& stamps, double fps, const std::atomic<bool>& stop);

private:
    struct Box {
        int x, y, w, h;
    };
    void fill(std::uint32_t rgb, const Box& box);
    // Text-like strokes of one character cell, chosen by `seed`; nothing for a space.
    void glyph(std::vector<Box>& strokes, int x, int y, std::uint32_t seed) const;
    void drawFirst();
    void drawFrame(std::uint32_t frame);
    void drawScroll(std::uint32_t frame);
    void drawTyping(std::uint32_t frame);
    void drawCounter(std::uint32_t frame);
    void drawTextLine(std::uint32_t frame, int baseline);
    void drawPhoto(std::uint32_t frame);
    Box terminalArea() const;
    Box photoArea() const;
    void fillAll(std::uint32_t rgb, const std::vector<Box>& boxes);
    // Lines of the scrolled document that meet rows [from, to) of the window, offset by `scrolled` rows.
    void drawDocumentRows(int from, int to, int scrolled);
    Box documentArea() const;
    Box textArea() const;

    std::unique_ptr<platform::x11::X11Connection> connection_;
    const Pattern pattern_;
    const int width_;
    const int height_;
    unsigned long window_ = 0;
    GC gc_ = nullptr;
    void* font_ = nullptr; // XFontStruct of the text pattern
    int lineHeight_ = 16;
    std::vector<std::uint32_t> photo_; // the photo's pixels, redrawn each frame
};

} // namespace orvane::bench
