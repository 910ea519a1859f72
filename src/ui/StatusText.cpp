/*
 * Turns the sessions' states, the bridge and the performance figures into short texts for display.
 * The functions keep no state, so a text depends on the arguments alone.
 */
#include "ui/StatusText.h"

#include "ui/ValueFormat.h"

namespace orvane::ui {

std::string StatusText::sender(const SenderStatus& status) {
    using Case = SenderStatus::Case;
    // There is no default label, so a compiler that checks switches can point out a status added
    // without words. The empty return below covers a value outside the enumerators.
    switch (status.kind) {
    case Case::connecting:
        return "Connecting to " + status.text + "…";
    case Case::connected:
        return "Extending to " + status.text;
    case Case::failed:
        // The message stands alone, without a prefix, so an empty one gives an empty text.
        return status.text;
    case Case::stopped:
        return "Stopped";
    case Case::starting:
        return "Creating the display…";
    case Case::needsPermission:
        return "Needs Screen Recording permission";
    case Case::waitingForCable:
        return "Waiting for a Thunderbolt connection";
    case Case::searching:
        return "Looking for the other Mac…";
    }
    return {};
}

std::string StatusText::receiver(const ReceiverStatus& status) {
    using Case = ReceiverStatus::Case;
    switch (status.kind) {
    case Case::showing:
        return "Showing " + status.text;
    case Case::paused:
        return "Paused — switch to Orvane to show " + status.text;
    case Case::failed:
        return status.text;
    case Case::stopped:
        return "Stopped";
    case Case::waitingForCable:
        return "Waiting for a Thunderbolt connection";
    case Case::listening:
        return "Ready — waiting for the other Mac";
    }
    return {};
}

std::string StatusText::bridge(const std::optional<discovery::BridgeState>& bridge) {
    if (!bridge) {
        return "Not set up";
    }
    return bridge->isLinkUp ? "Connected" : "No cable";
}

std::optional<std::string> StatusText::performance(const SenderStatus& status, std::optional<int> refreshRate,
                                                   double recentLatency) {
    if (status.kind != SenderStatus::Case::connected || !refreshRate) {
        return std::nullopt;
    }
    std::string text = std::to_string(*refreshRate) + " Hz";
    // A latency of zero or less counts as unknown and leaves just the rate. At 120 Hz, 8.3 adds
    // "8.3 ms delay" and 12.4 adds "12 ms delay".
    if (recentLatency > 0) {
        text += ValueFormat::printf(recentLatency < 10 ? "  ·  %.1f ms delay" : "  ·  %.0f ms delay",
                                    recentLatency);
    }
    return text;
}

} // namespace orvane::ui
