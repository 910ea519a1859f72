#include "sender/x11/X11DisplayBackend.h"

#include "platform/Error.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/XServerProcess.h"
#include "sender/x11/HeadlessDisplayPlatform.h"
#include "sender/x11/OutputDisplayPlatform.h"
#include "sender/x11/OutputScanout.h"
#include "sender/x11/RandRMonitorDisplayPlatform.h"
#include "sender/x11/X11CapturePlatform.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvane::sender::x11 {

namespace {

constexpr const char* headlessProgram = "Xvfb";

// An explicit name wins over the environment. An unset DISPLAY becomes an empty string, because a
// std::string must not be built from a null pointer; inspect() turns the empty name into a message
// of its own.
std::string displayOrEnvironment(const std::string& displayName) {
    if (!displayName.empty()) {
        return displayName;
    }
    const char* environment = std::getenv("DISPLAY");
    return environment ? environment : "";
}

// Looks for two signs in turn: the XWAYLAND extension, then, on a server that does not list it,
// the output names. Only the first eight characters are compared, so XWAYLAND0 and XWAYLAND1 both
// match while HDMI-1 does not.
bool xwayland(platform::x11::X11Connection& connection) {
    Display* display = connection.display();
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error)) {
        return true;
    }
    bool found = false;
    if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, connection.root())) {
        for (int i = 0; i < resources->noutput && !found; ++i) {
            // The info is freed within the same pass, even when it matched, because the loop
            // condition is tested only after the body ends.
            if (XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i])) {
                found = std::strncmp(info->name, "XWAYLAND", 8) == 0;
                XRRFreeOutputInfo(info);
            }
        }
        XRRFreeScreenResources(resources);
    }
    return found;
}

// Why the server is unfit, or none; `freeOutput` (when given) receives whether an output has a free CRTC.
// What the kinds on a desktop need beyond RandR 1.5: an output with a free CRTC, or a screen that
// can grow to hold a monitor beside the desktop.
struct Needs {
    bool* freeOutput = nullptr;
    bool growingScreen = false;
};

std::optional<std::string> inspect(const std::string& displayName, Needs needs = {}) {
    const std::string name = displayOrEnvironment(displayName);
    if (name.empty()) {
        return std::string("no X server ($DISPLAY is not set)");
    }
    try {
        platform::x11::X11Connection connection(name);
        if (xwayland(connection)) {
            return "the X server " + name + " is Xwayland";
        }
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XRRQueryExtension(connection.display(), &event, &error) ||
            !XRRQueryVersion(connection.display(), &major, &minor) || major < 1 ||
            (major == 1 && minor < 5)) {
            return "the X server " + name + " has no RandR 1.5";
        }
        if (needs.freeOutput) {
            *needs.freeOutput = !OutputScanout::candidates(connection).empty();
        }
        if (needs.growingScreen) {
            // The monitor goes right of the outputs' monitors (ours are never automatic), growing
            // the screen when it must.
            Display* display = connection.display();
            int count = 0;
            int right = 0;
            if (XRRMonitorInfo* monitors = XRRGetMonitors(display, connection.root(), True, &count)) {
                for (int i = 0; i < count; ++i) {
                    if (monitors[i].automatic) {
                        right = std::max(right, monitors[i].x + monitors[i].width);
                    }
                }
                XRRFreeMonitors(monitors);
            }
            int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
            XRRGetScreenSizeRange(display, connection.root(), &minWidth, &minHeight, &maxWidth, &maxHeight);
            if (maxWidth <= right) {
                return "the screen of the X server " + name + " cannot be wider than " +
                       std::to_string(maxWidth) + " pixels, which its outputs fill";
            }
        }
        if (connection.broken()) {
            return "the X server " + name + " closed the connection";
        }
    } catch (const platform::Error& error) {
        return "cannot reach the X server " + name + ": " + error.what();
    }
    return std::nullopt;
}

} // namespace

std::optional<X11DisplayBackend::Kind> X11DisplayBackend::fromName(const std::string& name) {
    if (name == "output") {
        return Kind::output;
    }
    if (name == "randr") {
        return Kind::randr;
    }
    if (name == "headless") {
        return Kind::headless;
    }
    return std::nullopt;
}

const char* X11DisplayBackend::name(Kind kind) {
    switch (kind) {
    case Kind::output:
        return "output";
    case Kind::randr:
        return "randr";
    case Kind::headless:
        return "headless";
    }
    return "";
}

std::optional<std::string> X11DisplayBackend::serverUnfit(const std::string& displayName) {
    return inspect(displayName);
}

std::optional<std::string> X11DisplayBackend::unavailable(Kind kind, const std::string& displayName) {
    switch (kind) {
    case Kind::output: {
        bool freeOutput = false;
        if (auto why = inspect(displayName, Needs{&freeOutput, false})) {
            return why;
        }
        if (!freeOutput) {
            return "no output of the X server " + displayOrEnvironment(displayName) + " has a free CRTC";
        }
        return std::nullopt;
    }
    case Kind::randr:
        return inspect(displayName, Needs{nullptr, true});
    case Kind::headless:
        if (platform::x11::XServerProcess::findExecutable(headlessProgram).empty()) {
            return std::string("cannot find the X server program ") + headlessProgram;
        }
        return std::nullopt;
    }
    return std::string("unknown backend");
}

std::shared_ptr<sender::DisplayPlatform>
X11DisplayBackend::makePlatform(Kind kind, const std::string& displayName,
                                std::shared_ptr<platform::TaskCancellation> cancellation) {
    switch (kind) {
    case Kind::output:
        return std::make_shared<OutputDisplayPlatform>(displayName, std::string(), std::move(cancellation));
    case Kind::randr:
        return std::make_shared<RandRMonitorDisplayPlatform>(displayName, std::string(),
                                                             std::move(cancellation));
    case Kind::headless:
        // Headless shares the return after the switch, which also gives a result for a value
        // outside the enum. It leaves displayName unused, since it does not work on the user's
        // server.
        break;
    }
    return std::make_shared<HeadlessDisplayPlatform>(std::move(cancellation), headlessProgram);
}

std::shared_ptr<sender::CapturePlatform>
X11DisplayBackend::makeCapturePlatform(const sender::DisplayConnection& connection,
                                       std::shared_ptr<platform::TaskCancellation> cancellation) {
    return std::make_shared<X11CapturePlatform>(connection.name, connection.authorityFile,
                                                std::move(cancellation));
}

} // namespace orvane::sender::x11
