#pragma once

#include "sender/mutter/MonitorLayout.h"

#include <cstdint>
#include <systemd/sd-bus.h>
#include <vector>

namespace orvane::sender::mutter {

// mutter's monitor configuration (org.gnome.Mutter.DisplayConfig) over an sd-bus connection.
// Every call blocks until mutter answered and throws platform::Error when it fails.
class DisplayConfig {
public:
    static constexpr const char* service = "org.gnome.Mutter.DisplayConfig";

    static MonitorLayout currentState(sd_bus* bus);
    // ApplyMonitorsConfig with the temporary method: for this session, not stored, no question
    // asked. `serial` is the one of the state the configuration was made from.
    static void applyTemporarily(sd_bus* bus, std::uint32_t serial,
                                 const std::vector<MonitorLayout::LogicalMonitorConfig>& logicalMonitors);
};

} // namespace orvane::sender::mutter
