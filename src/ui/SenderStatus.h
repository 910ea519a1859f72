#pragma once

#include <string>

namespace orvane::ui {

// The view's input for the sending machine's status: one case per status of the sender session,
// the three with a payload carrying it in `text` (the receiver's name, or the error's message).
// It maps one to one onto the session's own status type, which the screens translate from.
struct SenderStatus {
    enum class Case {
        stopped,
        starting,
        needsPermission,
        waitingForCable,
        searching,
        connecting,
        connected,
        failed
    };

    Case kind = Case::stopped;
    std::string text;

    bool operator==(const SenderStatus&) const = default;
};

} // namespace orvane::ui
