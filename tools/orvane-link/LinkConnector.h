#pragma once

#include "HostPort.h"
#include "link/Messages.h"
#include "link/TCPStream.h"

#include <memory>

namespace orvane::tools {

// Opens a sender's connection: connects with a time-out and performs the hello exchange with a
// receive time-out that is cleared afterwards. Every address of the host is tried in turn.
class LinkConnector {
public:
    static constexpr double connectTimeout = 3; // s
    static constexpr double helloTimeout = 3;   // s

    // Throws the last address's error (TransportError or WireError); with no address at all,
    // "Cannot resolve <host>".
    static std::shared_ptr<link::TCPStream> connect(const HostPort& target, const link::HelloMessage& hello);
};

} // namespace orvane::tools
