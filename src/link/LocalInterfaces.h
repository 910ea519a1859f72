#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::link {

// The network interfaces of this machine, as far as a listener needs them: where a local
// address lives, and whether a host names the loopback.
class LocalInterfaces {
public:
    // The index of the interface that carries this numeric address (IPv4, or IPv6 with or
    // without a zone); none when the text is not a numeric address or no interface has it.
    static std::optional<std::uint32_t> interfaceOf(const std::string& host);
    // "localhost", "::1" or any 127.x.y.z address.
    static bool isLoopbackHost(const std::string& host);
};

} // namespace orvane::link
