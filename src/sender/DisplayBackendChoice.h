#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::sender {

// One way of making the virtual display, as the choice sees it.
struct DisplayBackendProbe {
    std::string name;
    // Why the backend cannot be had here, or none when it can. A probe that throws counts as
    // unavailable, with the exception's text as the reason.
    std::function<std::optional<std::string>()> unavailable;
};

// Which backend makes the virtual display, and why. A name given by a setting or an option wins
// when it is one of the table's; otherwise the first backend of the table, in its order, whose
// probe finds it can be had here; when none can, the last. Probes run in order and only as far
// as needed (a named backend's probe runs too, so that the reason can warn about it).
class DisplayBackendChoice {
public:
    // `named` is what a setting or option names, `namedBy` says which (for the reason). A
    // `named` that is no backend of the table is set aside, and the reason says so.
    static DisplayBackendChoice choose(const std::vector<DisplayBackendProbe>& probes,
                                       const std::optional<std::string>& named, const std::string& namedBy);

    // The chosen backend's name; empty only for an empty table.
    const std::string& name() const { return name_; }
    // For a person: how it came to be chosen and why each one before it was passed over.
    const std::string& reason() const { return reason_; }
    // "Virtual display backend: NAME (REASON)".
    std::string logLine() const;
    // Writes logLine() at info level in "display".
    void log() const;

private:
    DisplayBackendChoice(std::string name, std::string reason);
    std::string name_;
    std::string reason_;
};

} // namespace orvane::sender
