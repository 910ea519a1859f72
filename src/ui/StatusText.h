#pragma once

#include "discovery/BridgeState.h"
#include "ui/ReceiverStatus.h"
#include "ui/SenderStatus.h"

#include <optional>
#include <string>

namespace orvane::ui {

// The words the main window shows for the sessions' states and the bridge.
class StatusText {
public:
    static std::string sender(const SenderStatus& status);
    static std::string receiver(const ReceiverStatus& status);
    // "Not set up" without a bridge interface, else "Connected" or "No cable" by its link.
    static std::string bridge(const std::optional<discovery::BridgeState>& bridge);
    // The "Performance" row: present only while connected with a known refresh rate; the delay
    // follows once a latency is known ("%.1f" below 10 ms, "%.0f" from 10 ms on).
    static std::optional<std::string> performance(const SenderStatus& status, std::optional<int> refreshRate,
                                                  double recentLatency);
};

} // namespace orvane::ui
