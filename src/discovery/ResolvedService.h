#pragma once

#include "link/SocketAddress.h"
#include "sender/PanelGeometry.h"

#include <vector>

namespace orvane::discovery {

// Where a found service listens, and what its TXT record says.
struct ResolvedService {
    // IPv6 first, then IPv4, each family in the order found; every one with the service's port.
    std::vector<link::SocketAddress> addresses;
    sender::TXTDictionary txt;
};

} // namespace orvane::discovery
