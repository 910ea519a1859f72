#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The name people gave this machine: the pretty host name when one is set, else the host name.
class ComputerName {
public:
    static std::string current();
    // The same, reading the machine information from another file (for tests).
    static std::string current(const std::string& machineInfoPath);
    // PRETTY_HOSTNAME of a machine-info text (KEY=VALUE lines, values optionally quoted); none
    // when it is absent or empty.
    static std::optional<std::string> prettyHostname(std::string_view machineInfo);
    static std::string hostName();
};

} // namespace orvane::platform
