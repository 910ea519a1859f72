/*
 * Converts between HOST:PORT text and its two parts. Parsing strips the brackets of an IPv6 host
 * and description() puts them back, so the stored host is always bare.
 */
#include "HostPort.h"

#include "UsageError.h"

#include <charconv>

namespace orvane::tools {

HostPort HostPort::parse(std::string_view text, std::string_view option, bool allowZeroPort) {
    const auto fail = [&] {
        return UsageError("Option " + std::string(option) + " needs HOST:PORT, not \"" + std::string(text) +
                          "\"");
    };
    // The last colon, since an IPv6 host has its own: "[::1]:47520" gives "[::1]" and "47520".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
        throw fail();
    }
    std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') {
            throw fail();
        }
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        throw fail(); // an IPv6 host needs its brackets
    }
    // Wider than the stored port, so 70000 is read whole and refused instead of wrapping to 4464.
    unsigned port = 0;
    const auto result = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (result.ec != std::errc() || result.ptr != portText.data() + portText.size() || port > 65535 ||
        (port == 0 && !allowZeroPort)) {
        throw fail();
    }
    return {std::string(host), static_cast<std::uint16_t>(port)};
}

std::string HostPort::description() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace orvane::tools
