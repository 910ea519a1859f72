/*
 * Reads mutter's monitor layout over D-Bus and sends it a new one. currentState calls
 * GetCurrentState and walks the reply with the read helpers, which share one message cursor: each
 * must consume exactly its part, in signature order, or a following container call fails.
 * applyTemporarily builds the ApplyMonitorsConfig message in the same nested way and waits for the
 * answer. Failed bus calls on either path end as platform::Error.
 */
#include "sender/mutter/DisplayConfig.h"

#include "platform/Error.h"
#include "sender/mutter/BusReply.h"

#include <cstring>
#include <functional>
#include <string>

namespace orvane::sender::mutter {

namespace {

constexpr const char* path = "/org/gnome/Mutter/DisplayConfig";
constexpr const char* interface = "org.gnome.Mutter.DisplayConfig";
constexpr std::uint32_t temporaryMethod = 1;

// Parsing stops at the first malformed part; check() turns a negative result into the error.
void check(int r, const char* what) {
    if (r < 0) {
        throw platform::Error(std::string("mutter's display configuration is not readable (") + what +
                              "): " + std::strerror(-r));
    }
}

// Walks an a{sv}, calling `entry` with each key; an entry that does not read its variant has it
// skipped.
void readProperties(sd_bus_message* m, const std::function<bool(const std::string&)>& entry) {
    check(sd_bus_message_enter_container(m, 'a', "{sv}"), "properties");
    // Entering gives a positive result for an entry and 0 at the end of the array.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        check(sd_bus_message_read(m, "s", &key), "property name");
        // entry must return true only after reading the whole variant, and false only with it
        // untouched; otherwise the cursor is off and leaving the entry fails.
        if (!entry(key)) {
            check(sd_bus_message_skip(m, "v"), "property value");
        }
        check(sd_bus_message_exit_container(m), "property");
    }
    check(sd_bus_message_exit_container(m), "properties");
}

// Reads a variant holding one value of `type`; false (nothing read) when it holds another type.
template <typename T> bool readVariant(sd_bus_message* m, const char* type, T* value) {
    const char* contents = nullptr;
    char kind = 0;
    // Peeking leaves the cursor where it is, so after a false the caller can still skip the
    // variant.
    if (sd_bus_message_peek_type(m, &kind, &contents) <= 0 || kind != 'v' || !contents ||
        std::strcmp(contents, type) != 0) {
        return false;
    }
    check(sd_bus_message_enter_container(m, 'v', type), "variant");
    // Only the first letter is used, so type must be a single basic type, and T must have the size
    // sd-bus writes for it.
    check(sd_bus_message_read_basic(m, type[0], value), "variant value");
    check(sd_bus_message_exit_container(m), "variant");
    return true;
}

bool readBoolean(sd_bus_message* m, bool& out) {
    // sd-bus stores a boolean as an int; reading straight into a bool would write past it.
    int value = 0;
    if (!readVariant(m, "b", &value)) {
        return false;
    }
    out = value != 0;
    return true;
}

MonitorLayout::MonitorMode readMode(sd_bus_message* m) {
    MonitorLayout::MonitorMode mode;
    const char* id = nullptr;
    std::int32_t width = 0, height = 0;
    double refresh = 0, preferredScale = 0;
    // preferredScale is read only to move past it, since the struct has to be consumed in full.
    check(sd_bus_message_read(m, "siidd", &id, &width, &height, &refresh, &preferredScale), "mode");
    mode.id = id;
    mode.width = width;
    mode.height = height;
    mode.refreshRate = refresh;
    check(sd_bus_message_enter_container(m, 'a', "d"), "scales");
    double scale = 0;
    while (sd_bus_message_read(m, "d", &scale) > 0) {
        mode.supportedScales.push_back(scale);
    }
    check(sd_bus_message_exit_container(m), "scales");
    readProperties(m, [&](const std::string& key) {
        // Other keys return false, which makes readProperties skip them; without is-current the
        // field keeps its default.
        return key == "is-current" ? readBoolean(m, mode.current) : false;
    });
    return mode;
}

MonitorLayout::Monitor readMonitor(sd_bus_message* m) {
    MonitorLayout::Monitor monitor;
    const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial = nullptr;
    check(sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial), "monitor name");
    monitor.connector = connector;
    monitor.vendor = vendor;
    monitor.product = product;
    monitor.serial = serial;
    check(sd_bus_message_enter_container(m, 'a', "(siiddada{sv})"), "modes");
    // The array is entered with its element signature in brackets, the struct with the bare
    // contents.
    while (sd_bus_message_enter_container(m, 'r', "siiddada{sv}") > 0) {
        monitor.modes.push_back(readMode(m));
        check(sd_bus_message_exit_container(m), "mode");
    }
    check(sd_bus_message_exit_container(m), "modes");
    readProperties(m, [&](const std::string& key) {
        return key == "is-builtin" ? readBoolean(m, monitor.builtIn) : false;
    });
    return monitor;
}

MonitorLayout::LogicalMonitor readLogicalMonitor(sd_bus_message* m) {
    MonitorLayout::LogicalMonitor logical;
    std::int32_t x = 0, y = 0;
    double scale = 1;
    std::uint32_t transform = 0;
    int primary = 0;
    check(sd_bus_message_read(m, "iidub", &x, &y, &scale, &transform, &primary), "logical monitor");
    logical.x = x;
    logical.y = y;
    logical.scale = scale;
    logical.transform = transform;
    logical.primary = primary != 0;
    check(sd_bus_message_enter_container(m, 'a', "(ssss)"), "logical monitor's monitors");
    const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial = nullptr;
    // The struct has to be read whole, but only the connector is kept; applyTemporarily names
    // monitors by connector too.
    while (sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial) > 0) {
        logical.connectors.emplace_back(connector);
    }
    check(sd_bus_message_exit_container(m), "logical monitor's monitors");
    // Nothing is wanted here, but the dictionary must be passed over before the caller can leave
    // the struct.
    readProperties(m, [](const std::string&) { return false; });
    return logical;
}

} // namespace

MonitorLayout DisplayConfig::currentState(sd_bus* bus) {
    BusReply reply;
    if (const int r = sd_bus_call_method(bus, service, path, interface, "GetCurrentState", &reply.error,
                                         &reply.message, "");
        r < 0) {
        throw platform::Error(std::string("mutter's GetCurrentState failed: ") + reply.errorText(r));
    }
    // Borrowed from reply, which releases it when this function ends, so it must not be
    // unreferenced here.
    sd_bus_message* m = reply.message;
    MonitorLayout layout;
    check(sd_bus_message_read(m, "u", &layout.serial), "serial");
    check(sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})"), "monitors");
    while (sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}") > 0) {
        layout.monitors.push_back(readMonitor(m));
        check(sd_bus_message_exit_container(m), "monitor");
    }
    check(sd_bus_message_exit_container(m), "monitors");
    check(sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})"), "logical monitors");
    while (sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}") > 0) {
        layout.logicalMonitors.push_back(readLogicalMonitor(m));
        check(sd_bus_message_exit_container(m), "logical monitor");
    }
    check(sd_bus_message_exit_container(m), "logical monitors");
    readProperties(m, [&](const std::string& key) {
        std::uint32_t mode = 0;
        // The key is tested first, so the variant of another key stays unread and can be skipped.
        if (key != "layout-mode" || !readVariant(m, "u", &mode)) {
            return false;
        }
        // 1 means logical; every other number is taken as physical.
        layout.layoutMode = mode == 1 ? MonitorLayout::Mode::logical : MonitorLayout::Mode::physical;
        return true;
    });
    return layout;
}

void DisplayConfig::applyTemporarily(
    sd_bus* bus, std::uint32_t serial,
    const std::vector<MonitorLayout::LogicalMonitorConfig>& logicalMonitors) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, service, path, interface, "ApplyMonitorsConfig");
    // Releases the message on every way out, throws included. It copies the pointer, so it has to
    // come after the message is made; sd_bus_message_unref accepts null.
    struct Unref {
        sd_bus_message* m;
        ~Unref() { sd_bus_message_unref(m); }
    } unref{call};
    // r carries the first failure down the function: each later write runs only while r is not
    // negative, so the one check after the last write reports it.
    if (r >= 0) {
        // mutter uses the serial to tell whether the configuration was made for its present state,
        // so it should come from a fresh currentState.
        r = sd_bus_message_append(call, "uu", serial, temporaryMethod);
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(call, 'a', "(iiduba(ssa{sv}))");
    }
    for (const auto& logical : logicalMonitors) {
        if (r >= 0) {
            r = sd_bus_message_open_container(call, 'r', "iiduba(ssa{sv})");
        }
        if (r >= 0) {
            r = sd_bus_message_append(call, "iidub", logical.x, logical.y, logical.scale, logical.transform,
                                      static_cast<int>(logical.primary));
        }
        if (r >= 0) {
            r = sd_bus_message_open_container(call, 'a', "(ssa{sv})");
        }
        for (const auto& [connector, mode] : logical.monitors) {
            if (r >= 0) {
                // The final 0 is the entry count of a{sv}: no properties for this monitor.
                r = sd_bus_message_append(call, "(ssa{sv})", connector.c_str(), mode.c_str(), 0);
            }
        }
        // Containers close from the inside out: first the monitors of this logical monitor, then
        // its struct; the outer array follows after the loop.
        if (r >= 0) {
            r = sd_bus_message_close_container(call);
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(call);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(call);
    }
    if (r >= 0) {
        r = sd_bus_message_append(call, "a{sv}", 0);
    }
    if (r < 0) {
        throw platform::Error(std::string("Cannot write a monitor configuration: ") + std::strerror(-r));
    }
    BusReply reply;
    // A timeout of 0 stands for sd-bus's default; the call blocks until the answer or that
    // timeout.
    if ((r = sd_bus_call(bus, call, 0, &reply.error, &reply.message)) < 0) {
        throw platform::Error(std::string("mutter refused the monitor configuration: ") + reply.errorText(r));
    }
}

} // namespace orvane::sender::mutter
