/*
 * Adds the virtual display to an existing X server as a RandR monitor without a CRTC.
 * createMonitor does the work in order: connect() checks size and RandR version,
 * placementRightOfEverything() picks the position and records the screen's present size, and the
 * X11VirtualMonitor takes over the connection. These steps are separate because
 * OutputDisplayPlatform uses them for its own attempts and calls createMonitor as its fallback.
 * The helpers report failure by throwing, and createMonitor turns that into a log line and null.
 */
#include "sender/x11/RandRMonitorDisplayPlatform.h"

#include "platform/Log.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Error.h"
#include "platform/x11/XServerProcess.h"
#include "sender/x11/X11VirtualMonitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>

namespace orvane::sender::x11 {

RandRMonitorDisplayPlatform::RandRMonitorDisplayPlatform(
    std::string displayName, std::string authorityFile,
    std::shared_ptr<platform::TaskCancellation> cancellation)
    : X11DisplayPlatform(std::move(cancellation))
    , displayName_(std::move(displayName))
    , authorityFile_(std::move(authorityFile)) {}

std::unique_ptr<platform::x11::X11Connection>
RandRMonitorDisplayPlatform::connect(const sender::VirtualDisplayDescriptor& descriptor) const {
    // Refused before a connection is opened, so the caller never has to deal with an impossible
    // size.
    if (descriptor.maxPixelsWide < 1 || descriptor.maxPixelsHigh < 1 || descriptor.maxPixelsWide > 32767 ||
        descriptor.maxPixelsHigh > 32767) {
        throw platform::x11::X11Error("A monitor of " + std::to_string(descriptor.maxPixelsWide) + "×" +
                                      std::to_string(descriptor.maxPixelsHigh) + " pixels cannot exist");
    }
    auto connection = std::make_unique<platform::x11::X11Connection>(displayName_, authorityFile_);
    Display* display = connection->display();
    int event = 0, error = 0, major = 0, minor = 0;
    // Monitors came with RandR 1.5, so 1.4 is refused while 1.5 and any 2.x pass. The throw also
    // closes the connection just opened.
    if (!XRRQueryExtension(display, &event, &error) || !XRRQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 5)) {
        throw platform::x11::X11Error("The X server " + connection->name() + " has no RandR 1.5 monitors");
    }
    return connection;
}

X11VirtualMonitor::Placement
RandRMonitorDisplayPlatform::placementRightOfEverything(platform::x11::X11Connection& connection,
                                                        const sender::VirtualDisplayDescriptor& descriptor) {
    Display* display = connection.display();
    // The atom is created if it does not exist yet, so it can be compared with the monitor names
    // below.
    const Atom ours = XInternAtom(display, descriptor.name.c_str(), False);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, connection.root(), True, &count);
    int right = 0;
    for (int i = 0; i < count; ++i) {
        // A monitor that already has our name is skipped, or the display would land to the right
        // of itself. With monitors covering 0 to 1920 and 1920 to 4480, x becomes 4480 whether or
        // not ours already starts there. With no other monitor, or a failed query, x is 0.
        if (monitors[i].name != ours) {
            right = std::max(right, monitors[i].x + monitors[i].width);
        }
    }
    if (monitors) {
        XRRFreeMonitors(monitors);
    }
    const int screen = DefaultScreen(display);
    X11VirtualMonitor::Placement placement;
    placement.x = right;
    placement.y = 0;
    // Must be read before the screen grows, as this is the size to go back to. The values come
    // from the client's own Display record, not from a new request.
    placement.restoreScreen = std::make_pair(DisplayWidth(display, screen), DisplayHeight(display, screen));
    placement.restoreScreenMillimeters = {DisplayWidthMM(display, screen), DisplayHeightMM(display, screen)};
    return placement;
}

std::unique_ptr<sender::PlatformVirtualDisplay>
RandRMonitorDisplayPlatform::createDisplay(const sender::VirtualDisplayDescriptor& descriptor,
                                           // adding a monitor does not wait
                                           const platform::TaskCancellation&) {
    // An empty reason leaves the bracketed part out of the log note.
    return createMonitor(descriptor, {});
}

std::unique_ptr<sender::PlatformVirtualDisplay>
RandRMonitorDisplayPlatform::createMonitor(const sender::VirtualDisplayDescriptor& descriptor,
                                           const std::string& why) {
    try {
        auto connection = connect(descriptor);
        X11VirtualMonitor::Placement placement = placementRightOfEverything(*connection, descriptor);
        // Copied before the connection is moved into the monitor.
        const std::string where = connection->name();
        // The null stands where a private server process would go: this server is not ours to end.
        auto monitor = std::make_unique<X11VirtualMonitor>(std::move(connection), nullptr, descriptor,
                                                           std::move(placement), authorityFile_);
        logDescriptor(descriptor, "X display " + where, false);
        // exchange() sets the flag and returns its old value in one step, so just the first
        // display made through this object logs the note, even with concurrent calls.
        if (!pointerNoteLogged_.exchange(true)) {
            platform::Log::info(
                platform::LogCategory::display,
                "The virtual display is a RandR monitor of the X server " + where +
                    (why.empty() ? std::string() : " (" + why + ")") +
                    ", which no CRTC scans out: windows can go there, the pointer cannot enter it");
        }
        return track(std::move(monitor));
    } catch (const platform::Error& error) {
        platform::Log::error(platform::LogCategory::display,
                             std::string("Could not add the virtual display's monitor: ") + error.what());
        return nullptr;
    }
}

} // namespace orvane::sender::x11
