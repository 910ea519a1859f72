/*
 * Turns session states and the bridge's state into the short phrases shown to the user. The
 * session functions switch over the status kind and weave the status's own text into the phrase: a
 * name for some kinds, the whole message for a failure. Nothing is stored between calls, so equal
 * input gives equal words.
 */
#include "ui/StatusText.h"

namespace orvane::ui {

std::string StatusText::sender(const session::SenderSession::Status& status) {
    using Case = session::SenderSession::Status::Case;
    switch (status.kind()) {
    case Case::connecting:
        return "Connecting to " + status.text() + "…";
    case Case::connected:
        return "Extending to " + status.text();
    case Case::failed:
        return status.text();
    case Case::stopped:
        return "Stopped";
    case Case::starting:
        return "Creating the display…";
    case Case::needsPermission:
        return "Needs Screen Recording permission";
    case Case::waitingForCable:
        return "Waiting for a Thunderbolt connection";
    case Case::searching:
        return "Looking for the other computer…";
    }
    // Reached only by a kind outside the cases above. The switch has no default, so compilers that
    // warn about unhandled enumerators can point out a new one.
    return {};
}

std::string StatusText::sender(const session::SenderSession::Status& status, bool displayPaused) {
    // The flag counts only while connected: a paused display during a reconnect still reads
    // "Connecting to …" from the plain overload.
    if (displayPaused && status.kind() == session::SenderSession::Status::Case::connected) {
        return "Extending to " + status.text() + " — paused on the display";
    }
    return sender(status);
}

std::string StatusText::receiver(const session::ReceiverSession::Status& status) {
    using Case = session::ReceiverSession::Status::Case;
    switch (status.kind()) {
    case Case::showing:
        return "Showing " + status.text();
    case Case::paused:
        return "Paused — switch to Orvane to show " + status.text();
    case Case::failed:
        return status.text();
    case Case::stopped:
        return "Stopped";
    case Case::waitingForCable:
        return "Waiting for a Thunderbolt connection";
    case Case::listening:
        return "Ready — waiting for the other computer";
    }
    return {};
}

std::string StatusText::bridge(const std::optional<discovery::BridgeState>& bridge, bool seenBefore) {
    // Must come before the plain !bridge check, which would otherwise answer "Not set up" for an
    // unplugged cable as well. Past both checks the optional holds a value, so it can be
    // dereferenced.
    if (!bridge && seenBefore) {
        return "No cable";
    }
    if (!bridge) {
        return "Not set up";
    }
    return bridge->isLinkUp ? "Connected" : "No cable";
}

} // namespace orvane::ui
