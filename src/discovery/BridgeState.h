#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::discovery {

// The point-to-point network interface that joins the two machines, as last measured.
struct BridgeState {
    std::string name;    // e.g. thunderbolt0
    std::uint32_t index; // never 0
    bool isLinkUp;
    // Numeric texts, IPv4 first, each family in ascending text order; link-local IPv6 with its
    // zone, e.g. fe80::1%thunderbolt0.
    std::vector<std::string> addresses;

    bool operator==(const BridgeState&) const = default;
};

} // namespace orvane::discovery
