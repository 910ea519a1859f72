#pragma once

#include "link/TCPStream.h"

#include <memory>

namespace orvane::fakes {

// Two ends of one real TCP connection over 127.0.0.1 on a free port: the client made with
// TCPStream::connect, the server accepted by a TCPListener (which is gone once the pair exists).
// Scripted-peer tests drive one end and hand the other to the code under test.
class LoopbackPair {
public:
    // Throws TransportError when the connection cannot be made within a few seconds.
    LoopbackPair();

    std::shared_ptr<link::TCPStream> client;
    std::shared_ptr<link::TCPStream> server;
};

} // namespace orvane::fakes
