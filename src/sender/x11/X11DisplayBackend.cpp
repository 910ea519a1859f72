#include "sender/x11/X11DisplayBackend.h"

#include "platform/x11/X11Connection.h"
#include "sender/x11/HeadlessDisplayPlatform.h"
#include "sender/x11/RandRMonitorDisplayPlatform.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <cstdlib>
#include <cstring>

namespace orvane::sender::x11 {

namespace {

bool waylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::strcmp(type, "wayland") == 0);
}

// X.Org with RandR 1.5, and not the Xwayland of a Wayland compositor.
bool monitorsPossible(const std::string& displayName) {
    try {
        platform::x11::X11Connection connection(displayName);
        Display* display = connection.display();
        int opcode = 0, event = 0, error = 0, major = 0, minor = 0;
        if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error)) {
            return false;
        }
        if (!XRRQueryExtension(display, &event, &error) || !XRRQueryVersion(display, &major, &minor) ||
            major < 1 || (major == 1 && minor < 5)) {
            return false;
        }
        bool xwayland = false;
        if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, connection.root())) {
            for (int i = 0; i < resources->noutput && !xwayland; ++i) {
                if (XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i])) {
                    xwayland = std::strncmp(info->name, "XWAYLAND", 8) == 0;
                    XRRFreeOutputInfo(info);
                }
            }
            XRRFreeScreenResources(resources);
        }
        return !xwayland && !connection.broken();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::optional<X11DisplayBackend::Kind> X11DisplayBackend::fromName(const std::string& name) {
    if (name == "randr") {
        return Kind::randr;
    }
    if (name == "headless") {
        return Kind::headless;
    }
    return std::nullopt;
}

const char* X11DisplayBackend::name(Kind kind) {
    return kind == Kind::randr ? "randr" : "headless";
}

X11DisplayBackend::Kind X11DisplayBackend::choose(const std::optional<std::string>& userDefault,
                                                  const std::string& displayName) {
    if (userDefault) {
        if (auto chosen = fromName(*userDefault)) {
            return *chosen;
        }
    }
    const char* fromEnvironment = std::getenv("DISPLAY");
    if (displayName.empty() && !(fromEnvironment && *fromEnvironment)) {
        return Kind::headless;
    }
    if (displayName.empty() && waylandSession()) {
        return Kind::headless;
    }
    return monitorsPossible(displayName) ? Kind::randr : Kind::headless;
}

std::shared_ptr<sender::DisplayPlatform>
X11DisplayBackend::makePlatform(Kind kind, const std::string& displayName,
                                std::shared_ptr<platform::TaskCancellation> cancellation) {
    if (kind == Kind::randr) {
        return std::make_shared<RandRMonitorDisplayPlatform>(displayName, std::string(),
                                                             std::move(cancellation));
    }
    return std::make_shared<HeadlessDisplayPlatform>(std::move(cancellation));
}

} // namespace orvane::sender::x11
