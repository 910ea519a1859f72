/*
 * Lists the active monitors of an X server over a connection opened on first use and kept between
 * calls, and creates capture streams that each open a connection of their own when started.
 */
#include "sender/x11/X11CapturePlatform.h"

#include "platform/TaskCancellation.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Error.h"
#include "sender/x11/X11CaptureStream.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <thread>

namespace orvane::sender::x11 {

X11CapturePlatform::X11CapturePlatform(std::string displayName, std::string authorityFile,
                                       std::shared_ptr<platform::TaskCancellation> cancellation,
                                       bool useSharedPixmaps)
    : CapturePlatform(std::move(cancellation))
    , displayName_(std::move(displayName))
    , authorityFile_(std::move(authorityFile))
    , useSharedPixmaps_(useSharedPixmaps) {}

// Defined here because destroying the unique_ptr needs the complete X11Connection type, which the
// header only declares.
X11CapturePlatform::~X11CapturePlatform() = default;

std::vector<std::uint32_t> X11CapturePlatform::shareableDisplays() {
    std::lock_guard lock(mutex_);
    // A connection lost since the last call is replaced, so listing works again once the server is
    // back.
    if (connection_ && connection_->broken()) {
        connection_.reset();
    }
    if (!connection_) {
        connection_ = std::make_unique<platform::x11::X11Connection>(displayName_, authorityFile_);
    }
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(connection_->display(), connection_->root(), True, &count);
    // Checked after the request, since a server lost during it could otherwise pass for one
    // without monitors.
    if (connection_->broken()) {
        throw platform::x11::X11Error("The X server " + connection_->name() + " closed the connection");
    }
    std::vector<std::uint32_t> displays;
    for (int i = 0; i < count; ++i) {
        // Atoms are 32 bits wide in the X protocol, so the cast loses nothing.
        displays.push_back(static_cast<std::uint32_t>(monitors[i].name));
    }
    if (monitors) {
        XRRFreeMonitors(monitors);
    }
    return displays;
}

std::shared_ptr<sender::CaptureStream>
X11CapturePlatform::createStream(std::uint32_t displayID, const sender::CaptureConfiguration& configuration,
                                 std::weak_ptr<sender::CaptureStreamDelegate> delegate) {
    // An unknown display or an unusable frame size is reported only by the stream's start(), which
    // throws.
    return X11CaptureStream::create(displayName_, authorityFile_, displayID, configuration,
                                    std::move(delegate), useSharedPixmaps_);
}

} // namespace orvane::sender::x11
