#include "sender/x11/X11VirtualMonitor.h"

#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadName.h"
#include "platform/ThreadReaper.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Error.h"
#include "platform/x11/XServerProcess.h"
#include "sender/x11/OutputScanout.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <cmath>
#include <poll.h>

namespace orvane::sender::x11 {

namespace {

constexpr int watchIntervalMs = 250; // monitors change without an event

// Asks the server each time instead of reading Xlib's cached size, so a change made by another
// client is seen. If the request fails, the zeros stay and the caller gets 0 by 0.
std::pair<int, int> screenSize(platform::x11::X11Connection& connection) {
    Display* display = connection.display();
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(display, connection.root(), &root, &x, &y, &w, &h, &border, &depth);
    return {static_cast<int>(w), static_cast<int>(h)};
}

// A failed query gives false, the same answer as a missing monitor, so a caller must also ask
// broken() to tell the two apart.
bool hasMonitor(platform::x11::X11Connection& connection, Atom name) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(connection.display(), connection.root(), True, &count);
    bool found = false;
    for (int i = 0; i < count; ++i) {
        found = found || monitors[i].name == name;
    }
    if (monitors) {
        XRRFreeMonitors(monitors);
    }
    return found;
}

} // namespace

X11VirtualMonitor::X11VirtualMonitor(std::unique_ptr<platform::x11::X11Connection> connection,
                                     std::shared_ptr<platform::x11::XServerProcess> server,
                                     sender::VirtualDisplayDescriptor descriptor, Placement placement,
                                     std::string authorityFile)
    : descriptor_(std::move(descriptor))
    , authorityFile_(std::move(authorityFile))
    , server_(std::move(server))
    , connection_(std::move(connection))
    , placement_(std::move(placement)) {
    displayName_ = connection_->name();
    Display* display = connection_->display();
    displayID_ = static_cast<std::uint32_t>(XInternAtom(display, descriptor_.name.c_str(), False));
    screenWeSet_ = screenSize(*connection_);
    if (const int error = setMonitor(static_cast<int>(descriptor_.maxPixelsWide),
                                     static_cast<int>(descriptor_.maxPixelsHigh), refreshRate_);
        error != 0) {
        {
            std::lock_guard lock(mutex_);
            removeFromServer(); // whatever part was made
        }
        throw platform::x11::X11Error(std::string(placement_.scanout
                                                      ? "The X server refused the output's mode "
                                                      : "The X server refused the monitor ") +
                                      "(X error " + std::to_string(error) + ")");
    }
    // The watcher has a connection of its own, so that it never waits behind a mode switch.
    auto watching = std::make_shared<std::unique_ptr<platform::x11::X11Connection>>(
        std::make_unique<platform::x11::X11Connection>(displayName_, authorityFile_));
    watcher_ = std::thread([this, watching] {
        platform::ThreadName::setCurrent("Orvane.vdwatch");
        std::unique_ptr<platform::x11::X11Connection> own = std::move(*watching);
        const Atom name = static_cast<Atom>(displayID_);
        while (!releasing_) {
            bool gone = own->broken() || !hasMonitor(*own, name) || own->broken();
            if (gone && !own->broken()) {
                // A mode switch replaces the monitor under the lock: look again once it is done.
                std::lock_guard lock(mutex_);
                gone = !hasMonitor(*own, name) || own->broken();
            }
            if (!gone && placement_.scanout) {
                // The scanout changes only under the lock. An output that someone else turned off
                // or gave another mode is no longer a place the pointer can go.
                std::lock_guard lock(mutex_);
                gone = !placement_.scanout->showing(*own) || own->broken();
            }
            if (gone) {
                serverGone_ = own->broken();
                if (!releasing_) {
                    reportTermination();
                }
                return;
            }
            pollfd fds[2] = {{own->fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
            if (::poll(fds, 2, watchIntervalMs) > 0) {
                if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                    while (!own->broken() && XPending(own->display()) > 0) {
                        XEvent event;
                        XNextEvent(own->display(), &event);
                    }
                }
            }
        }
    });
}

X11VirtualMonitor::~X11VirtualMonitor() {
    releasing_ = true;
    wake_.wake();
    if (watcher_.joinable()) {
        if (watcher_.get_id() == std::this_thread::get_id()) {
            platform::ThreadReaper::adoptCurrent(std::move(watcher_));
        } else {
            watcher_.join();
        }
    }
    {
        std::lock_guard lock(mutex_);
        // A private server that ends with this monitor needs no cleaning; one kept for the
        // next display (and the programs on it) does.
        const bool serverEnds = server_ && server_.use_count() == 1;
        if (connection_ && !serverEnds && !serverGone_ && connection_->checkAlive()) {
            removeFromServer();
        }
        connection_.reset();
    }
    server_.reset();
}

void X11VirtualMonitor::removeFromServer() {
    Display* display = connection_->display();
    XRRDeleteMonitor(display, connection_->root(), static_cast<Atom>(displayID_));
    int error = connection_->sync();
    // The CRTC goes off before the screen shrinks: the server refuses a screen smaller than a CRTC's area.
    if (placement_.scanout) {
        if (const int hidden = placement_.scanout->hide(*connection_); error == 0) {
            error = hidden;
        }
    }
    // Give back the space only if nobody changed the screen since; otherwise leave it as it is.
    if (placement_.restoreScreen && screenSize(*connection_) == screenWeSet_ &&
        screenWeSet_ != *placement_.restoreScreen) {
        // A 1920x1080 screen grown to 4480x1440 goes back only while it still measures 4480x1440.
        // At 3840x2160 someone else has resized it, and it stays.
        XRRSetScreenSize(display, connection_->root(), placement_.restoreScreen->first,
                         placement_.restoreScreen->second, placement_.restoreScreenMillimeters.first,
                         placement_.restoreScreenMillimeters.second);
    }
    if (const int restored = connection_->sync(); error == 0) {
        error = restored;
    }
    if (error != 0) {
        platform::Log::error(platform::LogCategory::display,
                             "Could not remove the virtual display's monitor cleanly (X error " +
                                 std::to_string(error) + ")");
    }
}

int X11VirtualMonitor::setMonitor(int width, int height, double refreshRate) {
    Display* display = connection_->display();
    const Window root = connection_->root();
    const auto [screenWidth, screenHeight] = screenSize(*connection_);
    if (placement_.x + width > screenWidth || placement_.y + height > screenHeight) {
        if (server_) {
            return BadValue; // a private server (Xvfb) cannot grow past the size it started with
        }
        int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
        XRRGetScreenSizeRange(display, root, &minWidth, &minHeight, &maxWidth, &maxHeight);
        const int newWidth = std::max(screenWidth, placement_.x + width);
        const int newHeight = std::max(screenHeight, placement_.y + height);
        if (newWidth > maxWidth || newHeight > maxHeight) {
            return BadValue;
        }
        const int mmWidth = DisplayWidthMM(display, DefaultScreen(display));
        const int mmHeight = DisplayHeightMM(display, DefaultScreen(display));
        XRRSetScreenSize(
            display, root, newWidth, newHeight,
            screenWidth > 0 ? static_cast<int>(std::lround(double(mmWidth) * newWidth / screenWidth)) : 0,
            screenHeight > 0 ? static_cast<int>(std::lround(double(mmHeight) * newHeight / screenHeight))
                             : 0);
        if (const int error = connection_->sync(); error != 0) {
            return error;
        }
        screenWeSet_ = {newWidth, newHeight};
    }
    if (placement_.scanout) {
        if (const int error = placement_.scanout->show(*connection_, placement_.x, placement_.y, width,
                                                       height, refreshRate);
            error != 0) {
            return error;
        }
        refreshRate_ = refreshRate;
    }
    // The server refuses to replace a monitor of the same name: the old one (ours, or one left
    // by an earlier run) goes first. The watcher waits for our lock before it believes it gone.
    XRRDeleteMonitor(display, root, static_cast<Atom>(displayID_));
    connection_->sync(); // a monitor that was not there is no error here
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, static_cast<int>(placement_.outputs.size()));
    monitor->name = static_cast<Atom>(displayID_);
    monitor->primary = False;
    monitor->automatic = False;
    monitor->x = placement_.x;
    monitor->y = placement_.y;
    monitor->width = width;
    monitor->height = height;
    monitor->mwidth = static_cast<int>(std::lround(descriptor_.widthMillimeters));
    monitor->mheight = static_cast<int>(std::lround(descriptor_.heightMillimeters));
    for (std::size_t i = 0; i < placement_.outputs.size(); ++i) {
        monitor->outputs[i] = placement_.outputs[i];
    }
    XRRSetMonitor(display, root, monitor);
    XRRFreeMonitors(monitor);
    const int error = connection_->sync();
    if (error == 0) {
        width_ = width;
        height_ = height;
    }
    return error;
}

// Turns the requests into the mode list without contacting the server. One request with a zero
// size or rate rejects the whole set, while one that is merely too large is left out; on failure
// the old modes stay. With a largest size of 2560x1600, a HiDPI request for 1280x800 gives two
// modes, of 2560x1600 and 1280x800 pixels; one for 1920x1200 gives only the plain mode.
bool X11VirtualMonitor::applySettings(const sender::VirtualDisplaySettings& settings) {
    std::lock_guard lock(mutex_);
    if (settings.modes.empty()) {
        return false;
    }
    std::vector<sender::DisplayMode> modes;
    for (const auto& request : settings.modes) {
        if (request.width == 0 || request.height == 0 || !(request.refreshRate > 0)) {
            return false;
        }
        const std::int64_t w = request.width, h = request.height;
        // HiDPI modes have two pixels per point; they fit only within the display's largest size.
        if (settings.hiDPI && 2 * w <= descriptor_.maxPixelsWide && 2 * h <= descriptor_.maxPixelsHigh) {
            modes.push_back(sender::DisplayMode{w, h, 2 * w, 2 * h, request.refreshRate, true});
        }
        if (w <= descriptor_.maxPixelsWide && h <= descriptor_.maxPixelsHigh) {
            modes.push_back(sender::DisplayMode{w, h, w, h, request.refreshRate, true});
        }
    }
    if (modes.empty()) {
        return false;
    }
    modes_ = std::move(modes);
    // Stays empty until setMode if no mode matches the monitor. When two have the same pixel size,
    // such as 1280x800 in HiDPI and a plain 2560x1600, the first in the list wins.
    current_.reset();
    for (const auto& m : modes_) {
        if (m.pixelWidth == width_ && m.pixelHeight == height_ &&
            (!placement_.scanout || std::abs(m.refreshRate - refreshRate_) < 0.5)) {
            current_ = m; // the monitor (and the scanout's mode) already is this mode
            break;
        }
    }
    return true;
}

sender::DisplayConnection X11VirtualMonitor::connection() const {
    return sender::DisplayConnection{displayName_, authorityFile_, server_ != nullptr};
}

std::vector<sender::DisplayMode> X11VirtualMonitor::modes() const {
    std::lock_guard lock(mutex_);
    return modes_;
}

std::optional<sender::DisplayMode> X11VirtualMonitor::currentMode() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::int32_t X11VirtualMonitor::setMode(const sender::DisplayMode& mode) {
    std::lock_guard lock(mutex_);
    if (!connection_ || connection_->broken()) {
        return BadImplementation;
    }
    // A scanout's mode carries the rate too; a monitor alone has none.
    const bool newRate = placement_.scanout && std::abs(mode.refreshRate - refreshRate_) >= 0.5;
    // Modes with equal pixels but different point sizes differ only in current_, so the server is
    // left alone.
    if (mode.pixelWidth != width_ || mode.pixelHeight != height_ || newRate) {
        if (mode.pixelWidth < 1 || mode.pixelHeight < 1 || mode.pixelWidth > 32767 ||
            mode.pixelHeight > 32767) {
            return BadValue;
        }
        if (const int error = setMonitor(static_cast<int>(mode.pixelWidth),
                                         static_cast<int>(mode.pixelHeight), mode.refreshRate);
            error != 0) {
            return error;
        }
    }
    current_ = mode;
    return 0;
}

void X11VirtualMonitor::reportTermination() {
    if (terminated_.exchange(true)) {
        return;
    }
    auto handler = descriptor_.terminationHandler;
    if (!handler) {
        return;
    }
    if (descriptor_.queue) {
        descriptor_.queue->async([handler] { handler(DisplayTermination::failed); });
    } else {
        handler(DisplayTermination::failed);
    }
}

} // namespace orvane::sender::x11
