#pragma once

#include <optional>
#include <string>

namespace orvane::app {

// Whether mutter's own screen cast can make the virtual display in this session: it needs a
// Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland") whose session bus
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus) has an owner of
// org.gnome.Mutter.ScreenCast. Another compositor, or a mutter without the interface, has none.
class MutterProbe {
public:
    static constexpr const char* screenCastName = "org.gnome.Mutter.ScreenCast";

    // Why not, or none when both hold.
    static std::optional<std::string> unavailable();
    // Why the session is not a Wayland one, or none.
    static std::optional<std::string> notWayland();
    // Why the session bus has no owner of `name`, or none when it has one.
    static std::optional<std::string> notOnSessionBus(const std::string& name);
};

} // namespace orvane::app
