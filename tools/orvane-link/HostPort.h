#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::tools {

// "HOST:PORT" as given on the command line; an IPv6 host goes in brackets ("[::1]:47520").
struct HostPort {
    std::string host;
    std::uint16_t port = 0;

    // Throws UsageError naming the option when the text is not of this form. Port 0 is allowed
    // only where allowZeroPort says so (a listener then picks a free port).
    static HostPort parse(std::string_view text, std::string_view option, bool allowZeroPort);
    std::string description() const;
};

} // namespace orvane::tools
