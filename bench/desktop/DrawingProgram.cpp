/*
 * Paints a chosen test pattern straight onto an X11 window at a fixed rate and marks each frame
 * with its number. The constructor prepares the window, one graphics context and, for the text
 * pattern, a font; run() then paints a starting picture and draws frames on a clock until it is
 * told to stop or the connection breaks. The window itself is working state: scrolling patterns
 * copy what earlier frames left there, so the starting picture must come first and frames must
 * follow in order. Every drawing step shares the one context, so each sets the foreground it needs
 * and a clip has to be lifted after use.
 */
#include "DrawingProgram.h"

#include "FrameCounter.h"
#include "platform/HostTime.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Error.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

namespace orvane::bench {

namespace {

// These go to the server as pixel values unchanged, which relies on a visual with red in bits 16
// to 23, green in 8 to 15 and blue in 0 to 7.
constexpr std::uint32_t paper = 0xF4F1EA; // the document
constexpr std::uint32_t ink = 0x2A2A2A;
constexpr std::uint32_t desk = 0x3C4A5A;   // around the document
constexpr std::uint32_t editor = 0x1E1E2E; // the typing pattern's background
constexpr std::uint32_t editorInk = 0xC8C8C0;

// Deterministic hash that stands in for a random generator: equal inputs give equal results, so a
// line or cell drawn again looks the same. Unsigned wraparound is part of the mixing.
std::uint32_t mix(std::uint32_t a, std::uint32_t b) {
    std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Expects nanoseconds on the CLOCK_MONOTONIC scale: 2,500,000,000 becomes 2 s and 500,000,000 ns.
// The deadline is absolute, so a sleep cut short by a signal can restart with the same value
// without growing longer.
void sleepUntil(std::uint64_t hostTime) {
    timespec until{static_cast<time_t>(hostTime / 1'000'000'000ULL),
                   static_cast<long>(hostTime % 1'000'000'000ULL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace

// Matches against name(), so the spellings live in one place. The match is exact and
// case-sensitive; anything else, the empty string included, gives nullopt. A new pattern has to
// join this list as well as the switch in name().
std::optional<DrawingProgram::Pattern> DrawingProgram::parse(std::string_view name) {
    for (Pattern p : {Pattern::scroll, Pattern::typing, Pattern::full, Pattern::text, Pattern::photo}) {
        if (DrawingProgram::name(p) == name) {
            return p;
        }
    }
    return std::nullopt;
}

std::string_view DrawingProgram::name(Pattern pattern) {
    switch (pattern) {
    case Pattern::scroll:
        return "scroll";
    case Pattern::typing:
        return "typing";
    case Pattern::full:
        return "full";
    case Pattern::text:
        return "text";
    case Pattern::photo:
        return "photo";
    }
    return "?";
}

DrawingProgram::DrawingProgram(const std::string& displayName, const std::string& authorityFile,
                               Pattern pattern, int width, int height)
    : connection_(std::make_unique<platform::x11::X11Connection>(displayName, authorityFile))
    , pattern_(pattern)
    , width_(width)
    , height_(height) {
    Display* display = connection_->display();
    XSetWindowAttributes attributes{};
    // Keeps the window manager from moving, resizing or framing the window, so it stays at 0, 0 in
    // the size asked for.
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    window_ = XCreateWindow(display, connection_->root(), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XGCValues values{};
    // Otherwise each XCopyArea of the scrolling patterns would send back an exposure event, and
    // run() takes none off the queue.
    values.graphics_exposures = False;
    gc_ = XCreateGC(display, window_, GCGraphicsExposures, &values);
    if (pattern == Pattern::text) {
        // Tried in order, and the first font that loads wins. If none does, the context keeps its
        // default font and lineHeight_ its initial value.
        for (const char* name : {"-urw-nimbus mono l-regular-r-normal--15-*-*-*-*-*-iso8859-1",
                                 "-*-*-medium-r-normal--15-*-*-*-m-*-iso8859-1", "fixed"}) {
            if (XFontStruct* font = XLoadQueryFont(display, name)) {
                font_ = font;
                XSetFont(display, gc_, font->fid);
                lineHeight_ = font->ascent + font->descent + 1;
                break;
            }
        }
    }
    XMapRaised(display, window_);
    // XCreateWindow returns an id before the server has judged the request, so a refusal only
    // shows after this round trip.
    if (connection_->sync() != 0) {
        throw platform::x11::X11Error("The X server refused the drawing program's window");
    }
}

// Runs while connection_ is still alive, since members are destroyed after the body. On a broken
// connection the requests could not reach the server, so they are skipped.
DrawingProgram::~DrawingProgram() {
    if (!connection_->broken()) {
        if (font_ != nullptr) {
            XFreeFont(connection_->display(), static_cast<XFontStruct*>(font_));
        }
        XFreeGC(connection_->display(), gc_);
        XDestroyWindow(connection_->display(), window_);
        connection_->sync();
    }
}

// The middle half of the window each way: 1920 x 1080 gives 960 x 540 at 480, 270.
DrawingProgram::Box DrawingProgram::documentArea() const {
    return {width_ / 4, height_ / 4, width_ / 2, height_ / 2};
}

DrawingProgram::Box DrawingProgram::terminalArea() const {
    return {0, 24, width_, height_ - 48};
}

DrawingProgram::Box DrawingProgram::photoArea() const {
    return {width_ / 4, height_ / 4, width_ / 2, height_ / 2};
}

// The frame number seeds the word choice, so a given number always yields the same line. At a
// width of 1920, columns is 213 and words are added until the line has 201 characters; below 117
// pixels the line stays empty.
void DrawingProgram::drawTextLine(std::uint32_t frame, int top) {
    static const char* const words[] = {
        "frame",      "sender", "receiver",  "pixel",  "lossless", "scroll", "display",          "link",
        "compressed", "rows",   "the",       "of",     "and",      "window", "terminal",         "build",
        "make[2]:",   "-O2",    "src/link/", "error:", "warning:", "0x7f3a", "std::vector<int>", "return",
        "{",          "}"};
    std::string line;
    const int columns = width_ / 9;
    std::uint32_t seed = mix(frame, 11);
    while (static_cast<int>(line.size()) < columns - 12) {
        line += words[seed % (sizeof words / sizeof words[0])];
        line += ' ';
        seed = mix(seed, 5);
        if (seed % 9 == 0) {
            break; // lines of every length, as a terminal shows them
        }
    }
    const Box term = terminalArea();
    // Clears the full width first, because the row still holds an older line that may be longer
    // than the new one.
    fill(editor, {term.x, top, term.w, lineHeight_});
    XSetForeground(connection_->display(), gc_, editorInk);
    // XDrawString places text by its baseline, not its top, hence the added ascent; 12 serves when
    // no font was loaded.
    const int ascent = font_ != nullptr ? static_cast<XFontStruct*>(font_)->ascent : 12;
    XDrawString(connection_->display(), window_, gc_, term.x + 8, top + ascent, line.data(),
                static_cast<int>(line.size()));
}

void DrawingProgram::drawPhoto(std::uint32_t frame) {
    const Box area = photoArea();
    const std::size_t count = static_cast<std::size_t>(area.w) * static_cast<std::size_t>(area.h);
    photo_.resize(count);
    // The shifts below would keep a zero state at zero forever, so the lowest bit is forced on.
    std::uint32_t state = mix(frame, 17) | 1u;
    for (int y = 0; y < area.h; ++y) {
        for (int x = 0; x < area.w; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Six bits give -32 to 31. All three channels of a pixel get the same offset, so the
            // noise changes brightness over a smooth colour gradient.
            const int noise = static_cast<int>(state & 0x3F) - 32;
            const auto channel = [&](int base) {
                // With the present gradients the sums run from 8 to 250, so the clamp only bites
                // if those numbers change; a value outside a byte would spill into the
                // neighbouring channel.
                return static_cast<std::uint32_t>(std::clamp(base + noise, 0, 255));
            };
            const int r = 40 + 180 * x / std::max(area.w, 1);
            const int g = 60 + 120 * y / std::max(area.h, 1);
            const int b = 200 - 150 * x / std::max(area.w, 1);
            photo_[static_cast<std::size_t>(y) * static_cast<std::size_t>(area.w) +
                   static_cast<std::size_t>(x)] = channel(r) << 16 | channel(g) << 8 | channel(b);
        }
    }
    Display* display = connection_->display();
    // The image borrows photo_ without copying it: 32 bits a pixel and rows of exactly area.w * 4
    // bytes, matching the vector's layout.
    XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(photo_.data()), static_cast<unsigned>(area.w),
                                 static_cast<unsigned>(area.h), 32, area.w * 4);
    if (image != nullptr) {
        XPutImage(display, window_, gc_, image, 0, 0, area.x, area.y, static_cast<unsigned>(area.w),
                  static_cast<unsigned>(area.h));
        // XDestroyImage frees the data pointer along with the image, which would release memory
        // that photo_ owns.
        image->data = nullptr; // the pixels are ours
        XDestroyImage(image);
    }
}

DrawingProgram::Box DrawingProgram::textArea() const {
    return {32, 32, width_ - 64, height_ - 64};
}

// Negative sizes become 0; cast to unsigned directly, they would turn into huge ones. The
// foreground stays at rgb afterwards.
void DrawingProgram::fill(std::uint32_t rgb, const Box& box) {
    XSetForeground(connection_->display(), gc_, rgb);
    XFillRectangle(connection_->display(), window_, gc_, box.x, box.y,
                   static_cast<unsigned>(std::max(box.w, 0)), static_cast<unsigned>(std::max(box.h, 0)));
}

// Sends many boxes under a single colour change. XRectangle has 16-bit fields and nothing is
// clamped here, so callers must pass sizes that are not negative and coordinates that fit.
void DrawingProgram::fillAll(std::uint32_t rgb, const std::vector<Box>& boxes) {
    std::vector<XRectangle> rects;
    rects.reserve(boxes.size());
    for (const Box& b : boxes) {
        rects.push_back({static_cast<short>(b.x), static_cast<short>(b.y), static_cast<unsigned short>(b.w),
                         static_cast<unsigned short>(b.h)});
    }
    XSetForeground(connection_->display(), gc_, rgb);
    // Xlib splits long lists into requests of its maximum size.
    XFillRectangles(connection_->display(), window_, gc_, rects.data(), static_cast<int>(rects.size()));
}

// Appends nothing for a space, otherwise one to five boxes, all determined by the seed. Seed 0x905
// is no multiple of 7 and gives a stem at x + 3, an upper bar from bit 0x100 and an ascender from
// bit 0x800. Strokes stay within rows 3 to 22 of the cell.
void DrawingProgram::glyph(std::vector<Box>& strokes, int x, int y, std::uint32_t seed) const {
    if (seed % 7 == 0) {
        return; // a space
    }
    // A stem, a bowl or bar, an ascender or a descender: enough to look like text and to cost
    // the server what small text costs.
    const int stem = 3 + static_cast<int>(seed >> 3) % 8;
    strokes.push_back({x + stem, y + 8, 2, 12});
    if (seed & 0x100) {
        strokes.push_back({x + 3, y + 8, 10, 2});
    }
    if (seed & 0x200) {
        strokes.push_back({x + 3, y + 18, 10, 2});
    }
    if (seed & 0x400) {
        strokes.push_back({x + 11, y + 10, 2, 8});
    }
    if ((seed & 0x1800) == 0x800) {
        strokes.push_back({x + stem, y + 3, 2, 5});
    } else if ((seed & 0x1800) == 0x1000) {
        strokes.push_back({x + stem, y + 20, 2, 3});
    }
}

// Redraws window rows from (included) to to (excluded). The document must be at least three cells
// wide, since columns serves as a divisor.
void DrawingProgram::drawDocumentRows(int from, int to, int scrolled) {
    const Box doc = documentArea();
    const int columns = doc.w / cellWidth - 2;
    std::vector<Box> strokes;
    // Window row y shows document row y - doc.y + scrolled; line L covers rows [24 L, 24 L + 24).
    const int firstLine = (from - doc.y + scrolled) / cellHeight;
    const int lastLine = (to - 1 - doc.y + scrolled) / cellHeight;
    for (int line = firstLine; line <= lastLine; ++line) {
        const int top = doc.y + line * cellHeight - scrolled;
        const int length =
            static_cast<int>(mix(static_cast<std::uint32_t>(line), 1) % static_cast<std::uint32_t>(columns));
        for (int column = 0; column < length; ++column) {
            // The + 2 keeps glyph seeds apart from the line's length, which is hashed with 1.
            glyph(strokes, doc.x + cellWidth + column * cellWidth, top,
                  mix(static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column) + 2));
        }
    }
    // Lines at either end may reach beyond the requested rows; without the clip their strokes
    // would paint over rows that are not being redrawn.
    XRectangle clip{static_cast<short>(doc.x), static_cast<short>(from), static_cast<unsigned short>(doc.w),
                    static_cast<unsigned short>(to - from)};
    XSetClipRectangles(connection_->display(), gc_, 0, 0, &clip, 1, Unsorted);
    fill(paper, {doc.x, from, doc.w, to - from});
    fillAll(ink, strokes);
    // The context is shared, so a clip left in place would cut off later copies and fills, the
    // counter among them.
    XSetClipMask(connection_->display(), gc_, None);
}

void DrawingProgram::drawFirst() {
    switch (pattern_) {
    case Pattern::scroll: {
        fill(desk, {0, 0, width_, height_});
        const Box doc = documentArea();
        drawDocumentRows(doc.y, doc.y + doc.h, 0);
        break;
    }
    case Pattern::typing:
        fill(editor, {0, 0, width_, height_});
        break;
    // Needs no starting picture, as each frame covers the whole window.
    case Pattern::full:
        break;
    case Pattern::text: {
        fill(editor, {0, 0, width_, height_});
        const Box term = terminalArea();
        // Only whole lines are drawn: 1032 rows at a line height of 16 hold 64 lines and leave 8
        // rows blank. drawFrame() rounds the same way.
        for (int top = term.y; top + lineHeight_ <= term.y + term.h; top += lineHeight_) {
            drawTextLine(static_cast<std::uint32_t>(top) * 7919u, top);
        }
        break;
    }
    case Pattern::photo:
        fill(desk, {0, 0, width_, height_});
        break;
    }
}

// Moves the picture already on the window up by scrollStep and draws only the strip uncovered at
// the bottom, so the cost per frame stays small. Source and target overlap, which XCopyArea
// allows.
void DrawingProgram::drawScroll(std::uint32_t frame) {
    const Box doc = documentArea();
    XCopyArea(connection_->display(), window_, window_, gc_, doc.x, doc.y + scrollStep,
              static_cast<unsigned>(doc.w), static_cast<unsigned>(doc.h - scrollStep), doc.x, doc.y);
    drawDocumentRows(doc.y + doc.h - scrollStep, doc.y + doc.h, static_cast<int>(frame) * scrollStep);
}

void DrawingProgram::drawTyping(std::uint32_t frame) {
    const Box text = textArea();
    const int columns = text.w / cellWidth;
    const int rows = text.h / cellHeight;
    // Turns a running cell number into its place on the page, wrapping at the bottom. With 100
    // columns and 40 rows, cell 4205 lands in column 5 and row 42 % 40 = 2.
    const auto cellBox = [&](std::uint64_t index) {
        const int column = static_cast<int>(index % static_cast<std::uint64_t>(columns));
        const int row =
            static_cast<int>(index / static_cast<std::uint64_t>(columns) % static_cast<std::uint64_t>(rows));
        return Box{text.x + column * cellWidth, text.y + row * cellHeight, cellWidth, cellHeight};
    };
    const std::uint64_t first = std::uint64_t{frame} * cellsPerFrame;
    const std::uint64_t page = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows);
    // Compares with < because first can step over the page boundary: at 3 cells a frame and 100 a
    // page it goes from 99 to 102, and 102 % 100 = 2 triggers the clearing. Frame 0 is left out,
    // as drawFirst() has just painted the background.
    if (first > 0 && first % page < cellsPerFrame) {
        fill(editor, text); // a full page starts over
    }
    std::vector<Box> cells;
    std::vector<Box> strokes;
    for (std::uint64_t i = first; i < first + cellsPerFrame; ++i) {
        const Box cell = cellBox(i);
        cells.push_back(cell);
        glyph(strokes, cell.x, cell.y, mix(static_cast<std::uint32_t>(i), 3));
    }
    // Besides clearing old glyphs, this wipes the previous frame's cursor, which stood in the
    // first of these cells.
    fillAll(editor, cells);
    fillAll(editorInk, strokes);
    const Box cursor = cellBox(first + cellsPerFrame);
    fill(editorInk, {cursor.x, cursor.y + 2, 2, cellHeight - 4});
}

void DrawingProgram::drawFrame(std::uint32_t frame) {
    switch (pattern_) {
    case Pattern::scroll:
        drawScroll(frame);
        break;
    case Pattern::typing:
        drawTyping(frame);
        break;
    case Pattern::full:
        // Odd multipliers take each channel through all 256 values before repeating, so
        // consecutive frames always differ in colour. Frame 10 gives 70, 130 and 34, or 0x468222.
        fill(((frame * 7u) & 0xFFu) << 16 | ((frame * 13u) & 0xFFu) << 8 | ((frame * 29u) & 0xFFu),
             {0, 0, width_, height_});
        break;
    case Pattern::text: {
        // A terminal scrolls by one line and prints the next at the bottom.
        const Box term = terminalArea();
        const int lines = term.h / lineHeight_;
        const int used = lines * lineHeight_;
        XCopyArea(connection_->display(), window_, window_, gc_, term.x, term.y + lineHeight_,
                  static_cast<unsigned>(term.w), static_cast<unsigned>(used - lineHeight_), term.x, term.y);
        drawTextLine(frame, term.y + used - lineHeight_);
        break;
    }
    case Pattern::photo:
        drawPhoto(frame);
        break;
    }
    // Comes last so that no pattern can paint over the number.
    drawCounter(frame);
}

// The black ground erases the previous number, so only the white cells need drawing.
void DrawingProgram::drawCounter(std::uint32_t frame) {
    fill(0x000000, {FrameCounter::left, FrameCounter::top, FrameCounter::width, FrameCounter::height});
    std::vector<Box> white;
    for (const FrameCounter::Cell& c : FrameCounter::draw(frame)) {
        if (c.white) {
            white.push_back({c.x, c.y, FrameCounter::cell, FrameCounter::cell});
        }
    }
    fillAll(0xFFFFFF, white);
}

// Blocks the caller until stop is set or the connection breaks; both are checked once a frame, so
// stopping can wait out a sleep and a drawing. fps must be above zero.
void DrawingProgram::run(Stamps& stamps, double fps, const std::atomic<bool>& stop) {
    drawFirst();
    const auto period = static_cast<std::uint64_t>(1e9 / fps);
    const std::uint64_t start = platform::HostTime::now();
    for (std::uint32_t frame = 0; !stop && !connection_->broken(); ++frame) {
        // Counted from the start rather than from the last frame, so delays do not add up. At 60
        // fps the period is 16,666,666 ns. A late frame is not dropped: it and those after it are
        // drawn without sleeping until the schedule is met again.
        const std::uint64_t due = start + frame * period;
        if (due > platform::HostTime::now()) {
            sleepUntil(due);
        }
        // Stamped as the drawing starts: whatever shows the frame comes after this moment.
        stamps.drawn(frame, platform::HostTime::now());
        // A frame is drawn whole, as a double-buffered program shows it: otherwise the server
        // lets the capture in after a long fill and before the counter, and the frame shows the
        // last frame's number.
        XGrabServer(connection_->display());
        drawFrame(frame);
        XUngrabServer(connection_->display());
        // Waits until the server has carried out the frame, so a slow server holds the loop back
        // instead of letting requests pile up. False keeps queued events.
        XSync(connection_->display(), False);
    }
}

} // namespace orvane::bench
