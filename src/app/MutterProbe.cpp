/*
 * Answers whether this session can use mutter's screen cast, giving a reason text when it cannot
 * and an empty optional when it can. The environment is checked first and the bus is asked only
 * when that check passes, so outside Wayland no connection is opened. The bus check blocks the
 * calling thread on a connection of its own. A build without systemd gives a fixed reason in its
 * place and so finds the screen cast unavailable in every session.
 */
#include "app/MutterProbe.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if ORVANE_HAVE_SYSTEMD
#include <systemd/sd-bus.h>
#endif

namespace orvane::app {

namespace {

constexpr std::uint64_t callTimeoutMicroseconds = 2'000'000; // a bus that does not answer is no bus

} // namespace

std::optional<std::string> MutterProbe::unavailable() {
    if (auto why = notWayland()) {
        return why;
    }
    return notOnSessionBus(screenCastName);
}

std::optional<std::string> MutterProbe::notWayland() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    // An empty WAYLAND_DISPLAY counts as unset. Either variable is enough, so
    // XDG_SESSION_TYPE=wayland passes without the other.
    if ((wayland && *wayland) || (type && std::strcmp(type, "wayland") == 0)) {
        return std::nullopt;
    }
    return std::string("not a Wayland session (no WAYLAND_DISPLAY, XDG_SESSION_TYPE is not wayland)");
}

std::optional<std::string> MutterProbe::notOnSessionBus(const std::string& name) {
#if ORVANE_HAVE_SYSTEMD
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_user(&bus); r < 0) {
        return std::string("no session bus (") + std::strerror(-r) + ")";
    }
    sd_bus_set_method_call_timeout(bus, callTimeoutMicroseconds);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int has = 0;
    int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &reply, "s", name.c_str());
    std::optional<std::string> why;
    if (r < 0) {
        why = std::string("the session bus did not answer (") +
              (error.message ? error.message : std::strerror(-r)) + ")";
    } else if ((r = sd_bus_message_read(reply, "b", &has)) < 0) {
        why = std::string("the session bus answered oddly (") + std::strerror(-r) + ")";
    } else if (!has) {
        why = "no " + name + " on the session bus (the compositor is not mutter, or a mutter without it)";
    }
    // Both cleanups accept the initial null values, so the failed-call path needs no branch. They
    // come after `why` has copied the error text.
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return why;
#else
    (void)name;
    return std::string("built without a D-Bus library (libsystemd)");
#endif
}

} // namespace orvane::app
