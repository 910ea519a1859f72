#pragma once

#include <string>

namespace orvane::ui {

// The view's input for the display machine's status: one case per status of the receiver
// session, the three with a payload carrying it in `text` (the peer's description, or the error's
// message). It maps one to one onto the session's own status type.
struct ReceiverStatus {
    enum class Case { stopped, waitingForCable, listening, showing, paused, failed };

    Case kind = Case::stopped;
    std::string text;

    bool operator==(const ReceiverStatus&) const = default;
};

} // namespace orvane::ui
