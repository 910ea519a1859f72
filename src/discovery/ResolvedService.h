#pragma once

#include "link/PanelGeometry.h"
#include "link/SocketAddress.h"

#include <vector>

namespace orvane::discovery {

// Where a found service listens, and what its TXT record says.
struct ResolvedService {
    // IPv6 first, then IPv4, each family in the order found; every one with the service's port.
    std::vector<link::SocketAddress> addresses;
    link::TXTDictionary txt;
};

} // namespace orvane::discovery
