/*
 * Creates virtual monitors through mutter and answers questions about them by display ID. probe()
 * uses a bus connection of its own and needs no instance. An instance holds one loop, one registry
 * and one placement memory and passes them to each monitor it makes; the monitor enters itself in
 * the registry, where the mode methods then find it. Failures differ by method: createDisplay()
 * returns null or throws, while the mode getters log a platform::Error and return an empty result.
 */
#include "sender/mutter/MutterDisplayPlatform.h"

#include "platform/CancellationError.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/TaskCancellation.h"
#include "sender/CaptureError.h"
#include "sender/mutter/BusReply.h"
#include "sender/mutter/DisplayConfig.h"
#include "sender/mutter/MonitorRegistry.h"
#include "sender/mutter/MutterLoop.h"
#include "sender/mutter/MutterVirtualMonitor.h"
#include "sender/mutter/ScreenCastSession.h"
#include "sender/pipewire/PipeWireSocket.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

namespace orvane::sender::mutter {

namespace {

// Applies to each call on the probe's connection separately, not to the probe as a whole.
constexpr std::uint64_t probeTimeoutMicroseconds = 2'000'000;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A failed call leaves owned at 0, so a bus that doesn't answer looks the same as a service that
// isn't there.
bool hasOwner(sd_bus* bus, const char* name) {
    BusReply reply;
    int owned = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &reply.error, &reply.message, "s", name) >= 0) {
        sd_bus_message_read(reply.message, "b", &owned);
    }
    return owned != 0;
}

// The session's Introspect text lists RecordVirtual where mutter can make virtual monitors.
bool recordsVirtual(sd_bus* bus, const std::string& sessionPath) {
    // The quotes are part of the search text, so a longer name that merely contains RecordVirtual
    // doesn't match. A failed call or an unreadable reply counts as no support.
    BusReply reply;
    const char* xml = nullptr;
    return sd_bus_call_method(bus, ScreenCastSession::service, sessionPath.c_str(),
                              "org.freedesktop.DBus.Introspectable", "Introspect", &reply.error,
                              &reply.message, "") >= 0 &&
           sd_bus_message_read(reply.message, "s", &xml) >= 0 && xml &&
           std::strstr(xml, "\"RecordVirtual\"") != nullptr;
}

} // namespace

MutterDisplayPlatform::Availability MutterDisplayPlatform::probe() {
    Availability result;
    if (environment("XDG_SESSION_TYPE") == "x11") {
        result.reason = "an X11 session: mutter makes virtual monitors only as a Wayland compositor";
        return result;
    }
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_user(&bus); r < 0) {
        result.reason = std::string("no D-Bus session bus (") + std::strerror(-r) + ")";
        return result;
    }
    // Set before the first call, so that a mutter that hangs can't hold the probe for sd-bus's
    // longer default timeout.
    sd_bus_set_method_call_timeout(bus, probeTimeoutMicroseconds);
    // Both names are looked up before anything is called on them, so a missing service gets its
    // own reason instead of a general call error.
    if (!hasOwner(bus, ScreenCastSession::service)) {
        result.reason = "no org.gnome.Mutter.ScreenCast on the session bus";
    } else if (!hasOwner(bus, DisplayConfig::service)) {
        result.reason = "no org.gnome.Mutter.DisplayConfig on the session bus";
    } else {
        try {
            BusReply reply;
            const char* path = nullptr;
            const int r = sd_bus_call_method(bus, ScreenCastSession::service, "/org/gnome/Mutter/ScreenCast",
                                             "org.gnome.Mutter.ScreenCast", "CreateSession", &reply.error,
                                             &reply.message, "a{sv}", 0);
            // A refusal leaves reason empty on purpose: the result can still be available, with
            // permissionDenied telling the caller that sessions will be refused. In that case
            // RecordVirtual isn't checked, as there is no session to ask.
            if (r < 0 && sd_bus_error_has_name(&reply.error, SD_BUS_ERROR_ACCESS_DENIED)) {
                result.permissionDenied = true;
            } else if (r < 0) {
                result.reason = std::string("mutter's screen cast refuses sessions: ") + reply.errorText(r);
            } else if (sd_bus_message_read(reply.message, "o", &path) >= 0 && path) {
                // A string read from an sd-bus message belongs to that message, so the path is
                // copied before further calls use it.
                const std::string session = path;
                if (!recordsVirtual(bus, session)) {
                    result.reason = "mutter's screen cast cannot record virtual monitors (no RecordVirtual)";
                }
                // The session served only as a test. It is stopped whether or not RecordVirtual
                // was found, and the outcome of the stop doesn't change the result.
                sd_bus_call_method(bus, ScreenCastSession::service, session.c_str(),
                                   "org.gnome.Mutter.ScreenCast.Session", "Stop", nullptr, nullptr, "");
            } else {
                result.reason = "mutter's screen cast answered CreateSession without a session";
            }
        } catch (const std::exception& error) {
            // Caught here so that the bus connection below is still released.
            result.reason = error.what();
        }
    }
    sd_bus_flush_close_unref(bus);
    // PipeWire is looked at last and just when nothing else failed, so the first problem found is
    // the one reported.
    if (result.reason.empty()) {
        result.reason = pipewire::pipewireProblem();
    }
    result.available = result.reason.empty();
    return result;
}

MutterDisplayPlatform::MutterDisplayPlatform(std::shared_ptr<platform::TaskCancellation> cancellation)
    : cancellation_(std::move(cancellation))
    , registry_(std::make_shared<MonitorRegistry>())
    , loop_(std::make_shared<MutterLoop>())
    , placements_(std::make_shared<PlacementMemory>()) {}

MutterDisplayPlatform::~MutterDisplayPlatform() = default;

std::unique_ptr<PlatformVirtualDisplay>
MutterDisplayPlatform::createDisplay(const VirtualDisplayDescriptor& descriptor,
                                     const platform::TaskCancellation& cancellation) {
    // Looked at once, before any work. The waits inside the monitor go by the platform's own
    // cancellation_ instead.
    if (cancellation.cancelled()) {
        throw platform::CancellationError();
    }
    try {
        // Each side may be 1 to 16384 pixels. A width of 16385 throws here, is logged by the
        // handler below and gives the caller a null display.
        if (descriptor.maxPixelsWide < 1 || descriptor.maxPixelsHigh < 1 ||
            descriptor.maxPixelsWide > 16384 || descriptor.maxPixelsHigh > 16384) {
            throw platform::Error("mutter makes no monitor of " + std::to_string(descriptor.maxPixelsWide) +
                                  "×" + std::to_string(descriptor.maxPixelsHigh) + " pixels");
        }
        return std::make_unique<MutterVirtualMonitor>(loop_, registry_, descriptor, cancellation_,
                                                      placements_);
    } catch (const CaptureError&) {
        // A refused session goes on to the caller, who can tell it from a monitor that couldn't be
        // made; that one becomes null below.
        platform::Log::error(platform::LogCategory::display, "mutter refused the screen-cast session");
        throw;
    } catch (const platform::CancellationError&) {
        // Cancelling isn't a failure of mutter, so it is neither logged nor turned into a null
        // display.
        throw;
    } catch (const platform::Error& error) {
        platform::Log::error(platform::LogCategory::display,
                             std::string("Could not make mutter's virtual monitor: ") + error.what());
        return nullptr;
    }
}

std::vector<DisplayMode> MutterDisplayPlatform::allModes(std::uint32_t displayID) {
    std::vector<DisplayMode> modes;
    try {
        // An unknown display isn't an error: the lambda doesn't run and the list stays empty.
        registry_->with(displayID, [&](MutterVirtualMonitor& monitor) { modes = monitor.modes(); });
    } catch (const platform::Error& error) {
        platform::Log::error(platform::LogCategory::display, error.what());
    }
    return modes;
}

std::optional<DisplayMode> MutterDisplayPlatform::currentMode(std::uint32_t displayID) {
    std::optional<DisplayMode> mode;
    try {
        registry_->with(displayID, [&](MutterVirtualMonitor& monitor) { mode = monitor.currentMode(); });
    } catch (const platform::Error& error) {
        platform::Log::error(platform::LogCategory::display, error.what());
    }
    return mode;
}

std::int32_t MutterDisplayPlatform::setMode(std::uint32_t displayID, const DisplayMode& mode) {
    std::int32_t result = 1; // no such display
    // The monitor's setMode() replaces the 1 with its own result, 0 for success; the 1 survives
    // when the registry has no such display.
    registry_->with(displayID, [&](MutterVirtualMonitor& monitor) { result = monitor.setMode(mode); });
    return result;
}

void MutterDisplayPlatform::sleep(std::chrono::milliseconds duration,
                                  const platform::TaskCancellation& cancellation) {
    // The wait goes by two cancellations, the caller's and the platform's; the latter may be null.
    cancellation.sleep(duration, cancellation_.get());
}

bool MutterDisplayPlatform::screenCastAllowed() {
    bool any = false;
    // A monitor in the registry got its session from mutter, which answers the question without
    // opening another one.
    registry_->each([&](MutterVirtualMonitor&) { any = true; });
    if (any) {
        return true;
    }
    try {
        // Run through call() because the bus connection may be used on the loop's thread only.
        return loop_->call([this] { return ScreenCastSession::sessionsAllowed(loop_->bus()); });
    } catch (const platform::Error&) {
        return true; // not a refusal: the capture's own steps report what is wrong
    }
}

} // namespace orvane::sender::mutter
