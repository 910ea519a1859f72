#include "sender/x11/X11CaptureStream.h"

#include "platform/HostTime.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadName.h"
#include "platform/ThreadReaper.h"
#include "platform/WakeDescriptor.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Error.h"
#include "sender/x11/FrameSchedule.h"
#include "sender/x11/ShmBufferPool.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cstring>
#include <optional>
#include <poll.h>
#include <vector>

namespace orvane::sender::x11 {

namespace {

constexpr std::uint64_t monitorCheckInterval = 500'000'000; // monitors change without an event

// findMonitor() fills this with the monitor's own size, setArea() with the monitor's corner and
// the frame's size.
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Area&) const = default;
};

// Where the cursor is drawn into a frame, in the frame's pixel coordinates.
struct CursorPlacement {
    bool visible = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // Part of the comparison, so a cursor that changes its shape without moving still counts as
    // changed.
    unsigned long serial = 0;
    bool operator==(const CursorPlacement&) const = default;
};

struct CursorImage {
    int width = 0;
    int height = 0;
    int xhot = 0;
    int yhot = 0;
    unsigned long serial = 0;
    std::vector<std::uint32_t> argb; // premultiplied
};

// Gives none when no active monitor has the name, and also when the list could not be fetched, so
// callers that must tell the two apart look at the connection first.
std::optional<Area> findMonitor(platform::x11::X11Connection& connection, Atom name) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(connection.display(), connection.root(), True, &count);
    std::optional<Area> area;
    for (int i = 0; i < count; ++i) {
        if (monitors[i].name == name) {
            area = Area{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
            break;
        }
    }
    if (monitors) {
        XRRFreeMonitors(monitors);
    }
    return area;
}

// The part of (x, y, width, height) inside a frame of the given size, or none.
std::optional<sender::DirtyRect> clipped(int x, int y, int width, int height, int frameWidth,
                                         int frameHeight) {
    // A cursor 24 wide at x = -5 gives left 0 and right 19, so a width of 19. A rectangle that
    // only touches the frame's edge has no width or height left and gives none.
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + width, frameWidth);
    const int bottom = std::min(y + height, frameHeight);
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    return sender::DirtyRect{static_cast<double>(left), static_cast<double>(top),
                             static_cast<double>(right - left), static_cast<double>(bottom - top)};
}

// Draws a premultiplied ARGB cursor over BGRX pixels; the fourth byte is left as it is.
void drawCursor(std::uint8_t* base, std::size_t bytesPerRow, int frameWidth, int frameHeight,
                const CursorImage& cursor, const CursorPlacement& at) {
    for (int row = 0; row < cursor.height; ++row) {
        const int y = at.y + row;
        if (y < 0 || y >= frameHeight) {
            continue;
        }
        std::uint8_t* line = base + static_cast<std::size_t>(y) * bytesPerRow;
        for (int column = 0; column < cursor.width; ++column) {
            const int x = at.x + column;
            if (x < 0 || x >= frameWidth) {
                continue;
            }
            const std::uint32_t source = cursor.argb[static_cast<std::size_t>(row * cursor.width + column)];
            const unsigned alpha = source >> 24;
            if (alpha == 0) {
                // Fully transparent: the pixel would stay as it is.
                continue;
            }
            std::uint8_t* pixel = line + static_cast<std::size_t>(x) * 4;
            const unsigned keep = 255 - alpha;
            const unsigned sourceChannels[3] = {source & 0xFF, (source >> 8) & 0xFF, (source >> 16) & 0xFF};
            for (int c = 0; c < 3; ++c) {
                // The source is already multiplied by its alpha, so only the pixel below is
                // scaled, rounded to the nearest. With alpha 128, a source of 64 over 200 gives 64
                // + (200 × 127 + 127) / 255 = 164. The limit catches cursors whose colours exceed
                // their alpha.
                const unsigned value = sourceChannels[c] + (pixel[c] * keep + 127) / 255;
                pixel[c] = static_cast<std::uint8_t>(std::min(value, 255u));
            }
        }
    }
}

} // namespace

// Everything the capture thread uses; made by start(), used only by the thread, freed after it ended.
struct X11CaptureStream::Capture {
    std::unique_ptr<platform::x11::X11Connection> connection;
    std::unique_ptr<ShmBufferPool> pool;
    Damage damage = 0;
    XserverRegion areaRegion = 0; // the monitor's area on the screen
    // In the area's pixel coordinates: the damage taken before a frame's copy, the damage taken
    // after it (which also belongs to the next frame), and what a frame reports.
    XserverRegion before = 0;
    // Must survive from one copyChanges() to the next, unlike the other regions, which are filled
    // anew.
    XserverRegion carried = 0;
    XserverRegion report = 0;
    XserverRegion scratch = 0;
    int damageEvent = 0;
    int fixesEvent = 0;
    int randrEvent = 0;
    Atom monitor = 0;
    Area area;
    int frameWidth = 0;
    int frameHeight = 0;
    CursorImage cursor;
    bool cursorImageStale = true;
    CursorPlacement wanted;
    CursorPlacement drawn;             // in the last frame
    std::vector<CursorPlacement> held; // in each image of the pool, when it was last filled

    // The loop's state.
    bool showsCursor = false;
    std::uint64_t interval = 0;        // the minimum time between two frames
    std::uint64_t pointerInterval = 0; // between two looks at the pointer
    bool pendingDamage = true;
    bool wholeFrame = true; // the first frame covers the whole area
    // The pointer or its shape differs from what the last frame shows.
    bool cursorChanged = false;
    // A frame is due but each image is held; waitForWork() then relies on the pool's wake
    // descriptor.
    bool waitingForImage = false;
    FrameSchedule schedule{0};
    std::uint64_t nextFrame = 0; // the schedule's earliest frame, or later after a failed copy
    // Zero in this and the next field means that the look is due at once.
    std::uint64_t nextPointer = 0;
    std::uint64_t nextMonitor = 0;

    ~Capture() {
        if (connection) {
            connection->checkAlive();
        }
        // The pool's destructor still uses the connection, so it goes before the members are
        // destroyed. The server's regions and damage are freed only where there is a server left
        // to ask.
        pool.reset();
        if (connection && !connection->broken()) {
            Display* display = connection->display();
            if (damage) {
                XDamageDestroy(display, damage);
            }
            for (XserverRegion r : {areaRegion, before, carried, report, scratch}) {
                if (r) {
                    XFixesDestroyRegion(display, r);
                }
            }
            connection->sync();
        }
    }

    void setArea(const Area& monitorArea) {
        // Takes the corner from the monitor but the size from the frame, which stays fixed for the
        // life of the stream because the pool's images have that size.
        area = Area{monitorArea.x, monitorArea.y, frameWidth, frameHeight};
        XRectangle rect{static_cast<short>(area.x), static_cast<short>(area.y),
                        static_cast<unsigned short>(area.width), static_cast<unsigned short>(area.height)};
        XFixesSetRegion(connection->display(), areaRegion, &rect, 1);
    }

    // Reading the root window beyond its edge is an X error, so this is checked before copying. An
    // area at x = 1920 that is 1280 wide needs a screen at least 3200 wide. The sizes are Xlib's
    // cached ones, which readEvents() updates.
    bool areaFitsScreen() const {
        Display* display = connection->display();
        const int screen = DefaultScreen(display);
        return area.x >= 0 && area.y >= 0 && area.x + area.width <= DisplayWidth(display, screen) &&
               area.y + area.height <= DisplayHeight(display, screen);
    }

    void makeRegions() {
        Display* display = connection->display();
        for (XserverRegion* r : {&areaRegion, &before, &carried, &report, &scratch}) {
            *r = XFixesCreateRegion(display, nullptr, 0);
        }
    }

    // Takes the damage so far off the screen's damage and keeps the part inside the area, in the
    // area's pixel coordinates, in `into`.
    void takeDamage(XserverRegion into) {
        Display* display = connection->display();
        // None as the repair region moves the whole damage into the target and leaves the damage
        // empty. That also arms the next event, since the damage object reports only the step from
        // empty to not empty.
        XDamageSubtract(display, damage, None, into);
        XFixesIntersectRegion(display, into, into, areaRegion);
        // With the area's corner at x = 1920, damage at x = 2000 on the screen becomes 80.
        XFixesTranslateRegion(display, into, -area.x, -area.y);
    }

    bool changed() const { return pendingDamage || cursorChanged; }

    // Brings image `index` up to date and gathers the frame's rectangles in `report`: the damage
    // carried over from the last frame, the damage up to the copy (or the whole area), where the
    // cursor was and will be drawn when it changed, and the damage taken right after the copy,
    // which covers what another client drew meanwhile and is carried over to the next frame as
    // well. Every image lacks what changed; this one also lacks its own old cursor.
    void copyChanges(int index) {
        Display* display = connection->display();
        // Taken before the copy: whatever is drawn from here on raises new damage, so no change
        // can fall between the two unnoticed.
        takeDamage(before);
        if (wholeFrame) {
            XRectangle all{0, 0, static_cast<unsigned short>(frameWidth),
                           static_cast<unsigned short>(frameHeight)};
            XFixesSetRegion(display, before, &all, 1);
            pool->markAllChanged();
            // Cleared before the copy and set again when something fails, which is how
            // captureFrame() recognises a failed copy.
            wholeFrame = false;
        } else {
            pool->markChanged(before);
        }
        // Reads carried before it is filled again below.
        XFixesUnionRegion(display, report, carried, before);
        pendingDamage = false;
        if (cursorChanged) {
            std::vector<XRectangle> spots;
            // Both places are reported: the old one, where the screen shows again, and the new
            // one, where the cursor now appears.
            for (const CursorPlacement* at : {&drawn, &wanted}) {
                if (auto r = spot(*at)) {
                    spots.push_back(*r);
                }
            }
            XFixesSetRegion(display, scratch, spots.data(), static_cast<int>(spots.size()));
            XFixesUnionRegion(display, report, report, scratch);
            drawn = wanted;
            cursorChanged = false;
        }
        // The image may have been filled several frames ago, so its cursor can be somewhere other
        // than in the last frame. Its spot is copied again from the screen, since drawing over it
        // would blend the cursor twice or leave a trace of it.
        CursorPlacement& old = held[static_cast<std::size_t>(index)];
        if (auto r = spot(old)) {
            pool->markChanged(index, *r);
        }
        old = CursorPlacement{};
        if (!pool->refresh(index, connection->root(), area.x, area.y)) {
            wholeFrame = true; // the screen is being resized: read everything once it settled
            return;
        }
        // The copy may or may not include this damage. It is therefore reported now and, through
        // carried, with the next frame, and each image is marked as lacking it.
        takeDamage(carried);
        pool->markChanged(carried);
        XFixesUnionRegion(display, report, report, carried);
    }

    // The frame's rectangles; the reply also means that the server finished copying. Empty with
    // the error taken when the server refused something.
    std::vector<sender::DirtyRect> fetchReport() {
        Display* display = connection->display();
        int count = 0;
        XRectangle* changed = XFixesFetchRegion(display, report, &count);
        std::vector<sender::DirtyRect> rects;
        if (connection->takeError() == 0 && !wholeFrame) {
            rects.reserve(static_cast<std::size_t>(std::max(count, 0)));
            for (int i = 0; i < count; ++i) {
                rects.push_back(sender::DirtyRect{
                    static_cast<double>(changed[i].x), static_cast<double>(changed[i].y),
                    static_cast<double>(changed[i].width), static_cast<double>(changed[i].height)});
            }
        } else {
            wholeFrame = true;
        }
        if (changed) {
            XFree(changed);
        }
        return rects;
    }

    // The part of the frame a cursor placement covers, or none.
    std::optional<XRectangle> spot(const CursorPlacement& at) const {
        if (!at.visible) {
            return std::nullopt;
        }
        const auto r = clipped(at.x, at.y, at.width, at.height, frameWidth, frameHeight);
        if (!r) {
            return std::nullopt;
        }
        return XRectangle{static_cast<short>(r->x), static_cast<short>(r->y),
                          static_cast<unsigned short>(r->width), static_cast<unsigned short>(r->height)};
    }

    void drawCursorInto(int index) {
        // Records what this image will contain, so that the next copyChanges() for it can remove
        // the cursor. It must run after fetchReport(): a server copy still under way could
        // overwrite the drawn pixels.
        held[static_cast<std::size_t>(index)] = drawn;
        if (drawn.visible) {
            XImage* image = pool->image(index);
            drawCursor(reinterpret_cast<std::uint8_t*>(image->data),
                       static_cast<std::size_t>(image->bytes_per_line), frameWidth, frameHeight, cursor,
                       drawn);
        }
    }

    // Reads where the pointer is (and the cursor's image when it changed); true when the
    // cursor in the frame would differ from the one last drawn.
    bool updateCursor() {
        Display* display = connection->display();
        // The image is fetched only after a cursor event, while the position is asked for on each
        // call.
        if (cursorImageStale) {
            XFixesCursorImage* image = XFixesGetCursorImage(display);
            if (image) {
                cursor.width = image->width;
                cursor.height = image->height;
                cursor.xhot = image->xhot;
                cursor.yhot = image->yhot;
                cursor.serial = image->cursor_serial;
                cursor.argb.resize(static_cast<std::size_t>(image->width) * image->height);
                for (std::size_t i = 0; i < cursor.argb.size(); ++i) {
                    // Xlib hands out each pixel as an unsigned long, which is 64 bits on many
                    // systems; only the low 32 carry the colour.
                    cursor.argb[i] = static_cast<std::uint32_t>(image->pixels[i]);
                }
                XFree(image);
            }
            cursorImageStale = false;
        }
        Window rootReturn = 0, child = 0;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned int mask = 0;
        // False when the pointer is on another screen of the server.
        const bool onScreen = XQueryPointer(display, connection->root(), &rootReturn, &child, &rootX, &rootY,
                                            &windowX, &windowY, &mask);
        CursorPlacement placement;
        const int px = rootX - area.x;
        const int py = rootY - area.y;
        // The hot spot decides: a cursor pointing just outside the area is not drawn even where
        // its picture would reach in. At a pointer of 2000, 50 with the area at 1920, 0 and a hot
        // spot of 4, 4, the picture starts at 76, 46.
        if (onScreen && cursor.width > 0 && px >= 0 && py >= 0 && px < area.width && py < area.height) {
            placement = CursorPlacement{true,         px - cursor.xhot, py - cursor.yhot,
                                        cursor.width, cursor.height,    cursor.serial};
        }
        wanted = placement;
        return wanted != drawn;
    }
};

// The stream has to be owned by a shared_ptr, because deliver() and reportStop() find it through
// weak_from_this().
std::shared_ptr<X11CaptureStream>
X11CaptureStream::create(std::string displayName, std::string authorityFile, std::uint32_t displayID,
                         const sender::CaptureConfiguration& configuration,
                         std::weak_ptr<sender::CaptureStreamDelegate> delegate, bool useSharedPixmaps) {
    return std::shared_ptr<X11CaptureStream>(
        new X11CaptureStream(std::move(displayName), std::move(authorityFile), displayID, configuration,
                             std::move(delegate), useSharedPixmaps));
}

X11CaptureStream::X11CaptureStream(std::string displayName, std::string authorityFile,
                                   std::uint32_t displayID, const sender::CaptureConfiguration& configuration,
                                   std::weak_ptr<sender::CaptureStreamDelegate> delegate,
                                   bool useSharedPixmaps)
    : displayName_(std::move(displayName))
    , authorityFile_(std::move(authorityFile))
    , displayID_(displayID)
    , configuration_(configuration)
    , useSharedPixmaps_(useSharedPixmaps)
    , delegate_(std::move(delegate)) {}

X11CaptureStream::~X11CaptureStream() {
    stopping_ = true;
    stopped_ = true;
    wake_.wake();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Released from its own stop report: the thread returns right after.
            platform::ThreadReaper::adoptCurrent(std::move(thread_));
        } else {
            thread_.join();
        }
    }
    capture_.reset();
}

void X11CaptureStream::addOutput(std::weak_ptr<sender::CaptureStreamDelegate> output,
                                 std::shared_ptr<platform::SerialQueue> queue) {
    // The output and the queue are set only before the thread exists, so the thread reads them
    // without the mutex.
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || stopped_) {
        throw platform::x11::X11Error("An output cannot be added to a running capture stream");
    }
    output_ = std::move(output);
    queue_ = std::move(queue);
}

void X11CaptureStream::start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || stopped_) {
        throw platform::x11::X11Error("The capture stream was already started");
    }
    if (configuration_.width < 1 || configuration_.height < 1 || configuration_.width > 32767 ||
        configuration_.height > 32767) {
        throw platform::x11::X11Error("Cannot capture a frame of " + std::to_string(configuration_.width) +
                                      "×" + std::to_string(configuration_.height) + " pixels");
    }
    auto capture = std::make_unique<Capture>();
    capture->connection = std::make_unique<platform::x11::X11Connection>(displayName_, authorityFile_);
    Display* display = capture->connection->display();
    int error = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(display, &capture->damageEvent, &error)) {
        throw platform::x11::X11Error("The X server " + capture->connection->name() +
                                      " cannot report damage (no DAMAGE)");
    }
    if (!XFixesQueryExtension(display, &capture->fixesEvent, &error) ||
        !XFixesQueryVersion(display, &major, &minor) || major < 2) {
        throw platform::x11::X11Error("The X server " + capture->connection->name() + " lacks XFIXES 2");
    }
    if (!XRRQueryExtension(display, &capture->randrEvent, &error) ||
        !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
        throw platform::x11::X11Error("The X server " + capture->connection->name() +
                                      " lacks RandR 1.5 monitors");
    }
    capture->monitor = static_cast<Atom>(displayID_);
    const auto monitor = findMonitor(*capture->connection, capture->monitor);
    if (!monitor) {
        throw platform::x11::X11Error("The X server lists no monitor for display " +
                                      std::to_string(displayID_));
    }
    capture->frameWidth = static_cast<int>(configuration_.width);
    capture->frameHeight = static_cast<int>(configuration_.height);
    capture->makeRegions();
    capture->setArea(*monitor);
    if (!capture->areaFitsScreen()) {
        throw platform::x11::X11Error("The virtual display does not fit on the X screen");
    }
    capture->pool =
        std::make_unique<ShmBufferPool>(*capture->connection, capture->frameWidth, capture->frameHeight,
                                        std::max(1, configuration_.queueDepth), useSharedPixmaps_);
    capture->held.resize(static_cast<std::size_t>(capture->pool->count()));
    capture->damage = XDamageCreate(display, capture->connection->root(), XDamageReportNonEmpty);
    if (configuration_.showsCursor) {
        XFixesSelectCursorInput(display, capture->connection->root(), XFixesDisplayCursorNotifyMask);
    }
    XRRSelectInput(display, capture->connection->root(), RRScreenChangeNotifyMask);
    if (const int failed = capture->connection->sync(); failed != 0 || capture->connection->broken()) {
        throw platform::x11::X11Error("The X server refused to watch the screen (X error " +
                                      std::to_string(failed) + ")");
    }
    capture->showsCursor = configuration_.showsCursor;
    capture->cursorChanged = configuration_.showsCursor;
    capture->interval =
        static_cast<std::uint64_t>(std::max<std::int64_t>(configuration_.minimumFrameInterval.count(), 0));
    capture->schedule = FrameSchedule(capture->interval);
    capture->pointerInterval = std::max<std::uint64_t>(capture->interval, 1'000'000);
    capture->nextMonitor = platform::HostTime::now() + monitorCheckInterval;
    capture_ = std::move(capture);
    thread_ = std::thread([this] { run(); });
}

void X11CaptureStream::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stopping_ = true;
    // Ends a wait in ppoll; the flag is set first so that the woken thread sees it.
    wake_.wake();
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) {
        return; // from inside the stream's own callbacks the thread ends by itself
    }
    thread_.join();
    // Freed only after the join, since run() works on it by reference.
    capture_.reset();
}

void X11CaptureStream::deliver(sender::CapturedFrame frame) {
    if (!queue_) {
        if (auto output = output_.lock()) {
            output->streamDidOutputFrame(*this, sender::CaptureFrameStatus::complete, frame);
        }
        return;
    }
    queue_->async([weak = weak_from_this(), frame = std::move(frame)] {
        auto self = weak.lock();
        if (!self || self->stopped_) {
            return; // frames still queued when the stream stopped are dropped
        }
        if (auto output = self->output_.lock()) {
            output->streamDidOutputFrame(*self, sender::CaptureFrameStatus::complete, frame);
        }
    });
}

void X11CaptureStream::run() {
    platform::ThreadName::setCurrent("Orvane.x11grab");
    Capture& c = *capture_;
    std::optional<std::string> failure;
    while (!stopping_) {
        readEvents(c);
        failure = followMonitor(c);
        if (failure) {
            break;
        }
        if (c.showsCursor && platform::HostTime::now() >= c.nextPointer) {
            c.cursorChanged = c.updateCursor();
            c.nextPointer = platform::HostTime::now() + c.pointerInterval;
        }
        c.waitingForImage = false;
        if (c.changed() && platform::HostTime::now() >= c.nextFrame) {
            captureFrame(c);
        }
        if (!c.connection->broken() && !stopping_) {
            waitForWork(c);
        }
    }
    if (failure) {
        // A connection whose server is gone is let go on the thread that used it: from any
        // other thread, Xlib would wait for ever for the display it left locked.
        capture_.reset();
    }
    if (failure && !stopping_) {
        reportStop(*failure);
    }
}

void X11CaptureStream::readEvents(Capture& c) {
    Display* display = c.connection->display();
    while (!c.connection->broken() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == c.damageEvent + XDamageNotify) {
            c.pendingDamage = true;
        } else if (event.type == c.fixesEvent + XFixesCursorNotify) {
            c.cursorImageStale = true;
            // Looks at the pointer in this pass instead of waiting for its interval.
            c.nextPointer = 0;
        } else if (event.type == c.randrEvent + RRScreenChangeNotify) {
            // Brings Xlib's cached screen size up to date, which areaFitsScreen() reads.
            XRRUpdateConfiguration(&event);
            c.nextMonitor = 0;
        }
    }
}

std::optional<std::string> X11CaptureStream::followMonitor(Capture& c) {
    if (c.connection->broken()) {
        return "The X server " + c.connection->name() + " closed the connection";
    }
    const std::uint64_t now = platform::HostTime::now();
    if (now < c.nextMonitor) {
        return std::nullopt;
    }
    const auto monitor = findMonitor(*c.connection, c.monitor);
    if (!monitor) {
        return "The virtual display is no longer on the X screen";
    }
    // Only a move is followed. The images no longer match the new place, so the next frame copies
    // and reports the whole area.
    if (monitor->x != c.area.x || monitor->y != c.area.y) {
        c.setArea(*monitor);
        c.pendingDamage = c.wholeFrame = true;
    }
    if (!c.areaFitsScreen()) {
        return "The virtual display no longer fits on the X screen";
    }
    c.nextMonitor = now + monitorCheckInterval;
    return std::nullopt;
}

void X11CaptureStream::captureFrame(Capture& c) {
    const int index = c.pool->acquire();
    if (index < 0) {
        c.waitingForImage = true; // every image is held by a frame: the damage waits
        return;
    }
    const std::uint64_t captureTime = platform::HostTime::now();
    c.copyChanges(index);
    std::vector<sender::DirtyRect> rects = c.fetchReport();
    if (c.wholeFrame) {
        c.pool->giveBack(index);
        c.pendingDamage = true; // try again once the screen settled
        c.nextMonitor = 0;
        c.nextFrame = captureTime + c.interval;
        return;
    }
    c.drawCursorInto(index);
    if (rects.empty()) {
        c.pool->giveBack(index); // the damage lay outside the virtual display
        return;
    }
    // Damage drawn while the copy ran raised an event that brings the next frame; the damage
    // carried over is reported again then.
    sender::CapturedFrame frame;
    frame.pixelBuffer = c.pool->pixelBuffer(index);
    frame.dirtyRects = std::move(rects);
    frame.captureTime = captureTime;
    deliver(std::move(frame));
    c.schedule.taken(captureTime);
    c.nextFrame = c.schedule.earliest();
}

void X11CaptureStream::waitForWork(Capture& c) {
    Display* display = c.connection->display();
    // Events that Xlib has already read no longer make the socket readable, so ppoll would sleep
    // although there is work.
    if (XPending(display) > 0) {
        return; // events were read while waiting for replies
    }
    const std::uint64_t now = platform::HostTime::now();
    std::uint64_t deadline = c.nextMonitor;
    if (c.showsCursor) {
        deadline = std::min(deadline, c.nextPointer);
    }
    // While no image is free the frame's time is left out: it may already have passed, and a
    // timeout of zero would spin until a frame is released.
    if (c.changed() && !c.waitingForImage) {
        deadline = std::min(deadline, c.nextFrame);
    }
    const std::uint64_t wait = deadline > now ? deadline - now : 0;
    // A wait of 1,500,000,000 ns becomes 1 second and 500,000,000 ns.
    timespec timeout{static_cast<time_t>(wait / 1'000'000'000ULL),
                     static_cast<long>(wait % 1'000'000'000ULL)};
    pollfd fds[3] = {
        {c.connection->fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}, {c.pool->wakeDescriptor(), POLLIN, 0}};
    if (::ppoll(fds, 3, &timeout, nullptr) <= 0) {
        return;
    }
    if (fds[1].revents & POLLIN) {
        // Left undrained, the descriptor would stay readable and each later wait would return at
        // once.
        wake_.drain();
    }
    if (fds[2].revents & POLLIN) {
        c.pool->drain();
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) {
        XNoOp(display);
        XFlush(display); // lets Xlib notice the lost server
        c.connection->sync();
    }
}

void X11CaptureStream::reportStop(const std::string& failure) {
    // Fails when the stream is already being destroyed, and then nobody is told. Otherwise it
    // keeps the stream alive during the delegate's call, even if the delegate drops the last other
    // reference.
    if (auto self = weak_from_this().lock()) {
        // Set before the delegate is told, so that frames still queued are dropped from here on.
        stopped_ = true;
        if (auto delegate = delegate_.lock()) {
            delegate->streamDidStop(*this, platform::x11::X11Error(failure));
        }
    }
}

} // namespace orvane::sender::x11
