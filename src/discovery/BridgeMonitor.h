#pragma once

#include "discovery/BridgeState.h"
#include "platform/Defaults.h"

#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::discovery {

// Watches the interface the peer is reached through and reports its state whenever it changes.
// Lives on the main thread: created there, polled by a main-loop timer, reports there.
class BridgeMonitor {
public:
    // None when there is no such interface.
    using OnChange = std::function<void(const std::optional<BridgeState>&)>;
    // The "bridgeInterface" user default; none (or empty) when not set. Read at every measurement.
    using InterfaceSetting = std::function<std::optional<std::string>()>;

    static constexpr const char* defaultInterfaceName = "thunderbolt0";
    static constexpr const char* thunderboltDriver = "thunderbolt-net";
    // Names the interface to watch when no Thunderbolt network interface exists (any
    // point-to-point link will do, a veth in tests).
    static constexpr const char* interfaceKey = "bridgeInterface";
    // Present while the driver is loaded (or built in), whether or not a cable is plugged in.
    static constexpr const char* thunderboltDriverPath = "/sys/bus/thunderbolt/drivers/thunderbolt-net";

    // Where the interface to watch came from, and what was looked at to find it.
    struct InterfaceSearch {
        std::string name;
        // Every interface under the sysfs folder, in name order.
        std::vector<std::string> lookedAt;
        bool isThunderbolt = false; // driven by the Thunderbolt network driver
        bool isConfigured = false;  // named by interfaceKey
    };

    // The text stored under interfaceKey; the store must outlive the monitor.
    static InterfaceSetting setting(const platform::Defaults& defaults);

    // Measures at once and reports that state (also when it is none), then polls every second.
    // Each time the state becomes none, one "transport" line tells what was looked at.
    explicit BridgeMonitor(OnChange onChange, InterfaceSetting interfaceSetting = {},
                           std::string sysfsNetRoot = "/sys/class/net",
                           std::string driverPath = thunderboltDriverPath);
    ~BridgeMonitor();
    BridgeMonitor(const BridgeMonitor&) = delete;
    BridgeMonitor& operator=(const BridgeMonitor&) = delete;

    const std::optional<BridgeState>& state() const { return state_; }

    // Measures again and reports the state if it differs from the last one reported.
    void refresh();

    // The first interface (in name order) driven by the Thunderbolt network driver, else the
    // configured name, else "thunderbolt0".
    static std::string findInterfaceName(const std::string& sysfsNetRoot,
                                         const std::optional<std::string>& configured);
    static InterfaceSearch searchInterface(const std::string& sysfsNetRoot,
                                           const std::optional<std::string>& configured);
    // The log line for a search whose interface does not exist: which names were looked at and
    // whether the driver is there, so that a missing driver reads differently from a missing cable.
    static std::string absenceMessage(const InterfaceSearch& search, bool driverLoaded);
    // None when no interface has this name.
    static std::optional<BridgeState> measure(const std::string& name);
    // Up and running (has carrier).
    static bool isLinkUp(const std::string& name);
    static std::vector<std::string> addresses(const std::string& name);
    // IPv4 texts (no colon) first, then IPv6; ascending text order within each.
    static void sortAddresses(std::vector<std::string>& addresses);

private:
    std::optional<BridgeState> measureNow(InterfaceSearch& search) const;
    // Once each time the state becomes none: at creation or on the change, not at every tick.
    void logAbsence(const InterfaceSearch& search) const;

    OnChange onChange_;
    InterfaceSetting interfaceSetting_;
    std::string sysfsNetRoot_;
    std::string driverPath_;
    std::optional<BridgeState> state_;
    QTimer timer_;
};

} // namespace orvane::discovery
