#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The name people gave this machine: the pretty host name when one is set, else the host name,
// else "computer".
class ComputerName {
public:
    static constexpr const char* fallback = "computer";

    static std::string current();
    // The same, reading the machine information from another file (for tests).
    static std::string current(const std::string& machineInfoPath);
    // The choice itself: machineInfo's pretty name, else hostName unless it is unset (empty,
    // "(none)" as the kernel reports an unset name, or "localhost", the name of a machine nobody
    // named), else the fallback.
    static std::string choose(std::string_view machineInfo, std::string_view hostName);
    // PRETTY_HOSTNAME of a machine-info text (KEY=VALUE lines, values optionally quoted); none
    // when it is absent or empty.
    static std::optional<std::string> prettyHostname(std::string_view machineInfo);
    // The kernel's host name; empty when it cannot be read.
    static std::string hostName();
};

} // namespace orvane::platform
