#pragma once

#include "discovery/BridgeState.h"
#include "session/ReceiverSession.h"
#include "session/SenderSession.h"

#include <optional>
#include <string>

namespace orvane::ui {

// The words the main window shows for the sessions' states and the bridge. The "Performance" row
// is the sender session's own performanceText().
class StatusText {
public:
    static std::string sender(const session::SenderSession::Status& status);
    // While connected with the display paused: "Extending to NAME — paused on the display".
    static std::string sender(const session::SenderSession::Status& status, bool displayPaused);
    static std::string receiver(const session::ReceiverSession::Status& status);
    // "Not set up" without a bridge interface, else "Connected" or "No cable" by its link. An
    // interface that was seen and is gone again (a real unplug removes it) reads "No cable" too.
    static std::string bridge(const std::optional<discovery::BridgeState>& bridge, bool seenBefore = false);
};

} // namespace orvane::ui
