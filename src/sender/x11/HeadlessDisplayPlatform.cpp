/*
 * Provides virtual displays on an X server that this platform starts and keeps. createDisplay()
 * checks the size, gets a server from serverFor() and opens a new connection to it. It then writes
 * the EDID to the first output, if there is one, and hands connection and server to the monitor
 * object. The server and the size it started with are shared between calls and guarded by the
 * mutex; the rest of the work runs without that lock.
 */
#include "sender/x11/HeadlessDisplayPlatform.h"

#include "platform/CancellationError.h"
#include "platform/Log.h"
#include "platform/TaskCancellation.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Error.h"
#include "platform/x11/XServerProcess.h"
#include "sender/x11/Edid.h"
#include "sender/x11/X11VirtualMonitor.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <chrono>
#include <cmath>

namespace orvane::sender::x11 {

namespace {

std::unique_ptr<platform::x11::X11Connection> connect(const platform::x11::XServerProcess& server) {
    return std::make_unique<platform::x11::X11Connection>(server.displayName(), server.authorityFile());
}

} // namespace

HeadlessDisplayPlatform::HeadlessDisplayPlatform(std::shared_ptr<platform::TaskCancellation> cancellation,
                                                 std::string executable)
    : X11DisplayPlatform(std::move(cancellation))
    , executable_(std::move(executable)) {}

HeadlessDisplayPlatform::~HeadlessDisplayPlatform() = default;

std::shared_ptr<platform::x11::XServerProcess>
HeadlessDisplayPlatform::serverFor(const sender::VirtualDisplayDescriptor& descriptor, int width, int height,
                                   const platform::TaskCancellation& cancellation) {
    // Held while a server starts as well, so that simultaneous calls end up sharing one server
    // instead of starting two.
    std::lock_guard lock(mutex_);
    if (server_) {
        const char* why = nullptr;
        if (server_->exited()) {
            // An ended server is replaced whatever the size. A running one is kept for any size
            // that fits both its starting width and height, so a smaller display never restarts
            // it.
            why = "had ended";
        } else if (width > serverWidth_ || height > serverHeight_) {
            why = "cannot grow to the new size";
        }
        if (why) {
            platform::Log::info(platform::LogCategory::display,
                                "The separate X display " + server_->displayName() + " " + why +
                                    "; a new one replaces it and the programs on it were closed");
            server_.reset(); // ends it: no display holds it any more
        }
    }
    if (!server_) {
        platform::x11::XServerProcess::Options options;
        options.executable = executable_;
        options.threadName = "Orvane.xvfb";
        options.cancellation = &cancellation;
        options.arguments = {"-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24"};
        if (descriptor.widthMillimeters > 0) {
            // Pixels divided by inches: 3456 pixels over 344 mm are 3456 / 13.54, which gives 255.
            // A very small screen with a large physical width can round to 0, and then the option
            // is left out, as it is when the width in millimetres is unknown.
            const long dpi = std::lround(width / (descriptor.widthMillimeters / 25.4));
            if (dpi > 0) {
                options.arguments.insert(options.arguments.end(), {"-dpi", std::to_string(dpi)});
            }
        }
        server_ = platform::x11::XServerProcess::start(options);
        // Recorded only after start() has returned; if it throws, server_ stays empty and the next
        // call tries again.
        serverWidth_ = width;
        serverHeight_ = height;
    }
    return server_;
}

std::unique_ptr<sender::PlatformVirtualDisplay>
HeadlessDisplayPlatform::createDisplay(const sender::VirtualDisplayDescriptor& descriptor,
                                       const platform::TaskCancellation& cancellation) {
    try {
        const int width = static_cast<int>(descriptor.maxPixelsWide);
        const int height = static_cast<int>(descriptor.maxPixelsHigh);
        if (width < 1 || height < 1 || width > 32767 || height > 32767) {
            throw platform::x11::X11Error("A screen of " + std::to_string(descriptor.maxPixelsWide) + "×" +
                                          std::to_string(descriptor.maxPixelsHigh) + " pixels cannot exist");
        }
        auto server = serverFor(descriptor, width, height, cancellation);
        std::unique_ptr<platform::x11::X11Connection> connection;
        try {
            // A server can end between the check in serverFor() and this connection attempt, so a
            // failure gets one more try. If the server is still running after the wait,
            // serverFor() returns the same one. A second failure leaves this handler for the outer
            // ones.
            connection = connect(*server);
        } catch (const platform::x11::X11Error&) {
            // Ending just now: once it is gone, a new one takes its place.
            server->waitForExit(std::chrono::seconds(2));
            server = serverFor(descriptor, width, height, cancellation);
            connection = connect(*server);
        }
        Display* display = connection->display();
        X11VirtualMonitor::Placement placement;
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, connection->root());
        bool edid = false;
        // Without resources or outputs the display is still made, with no output in its placement
        // and no EDID.
        if (resources && resources->noutput > 0) {
            const RROutput output = resources->outputs[0];
            placement.outputs.push_back(output);
            const auto block = Edid::build(descriptor, width, height, 60.0);
            XRRChangeOutputProperty(display, output, XInternAtom(display, "EDID", False), XA_INTEGER, 8,
                                    PropModeReplace, block.data(), static_cast<int>(block.size()));
            // The request is only queued until the sync, whose result tells whether the server
            // accepted it. A refusal does not stop the display; the flag just goes to the log.
            edid = connection->sync() == 0;
        }
        if (resources) {
            XRRFreeScreenResources(resources);
        }
        // Both strings are copied first, because the server pointer is moved away in the call
        // below and the order in which arguments are evaluated is not fixed.
        const std::string where = server->displayName();
        const std::string authority = server->authorityFile();
        auto monitor = std::make_unique<X11VirtualMonitor>(std::move(connection), std::move(server),
                                                           descriptor, std::move(placement), authority);
        logDescriptor(descriptor, "its own X server " + where, edid);
        return track(std::move(monitor));
    } catch (const platform::CancellationError&) {
        // Cancellation goes on to the caller, while other platform errors are logged and become a
        // null display.
        throw;
    } catch (const platform::Error& error) {
        platform::Log::error(platform::LogCategory::display,
                             std::string("Could not start the virtual display's X server: ") + error.what());
        return nullptr;
    }
}

} // namespace orvane::sender::x11
