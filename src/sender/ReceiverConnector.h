#pragma once

#include "link/Messages.h"
#include "link/SocketAddress.h"
#include "link/TCPStream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::platform {
class TaskCancellation;
}

namespace orvane::sender {

// Opens a sender's connection to a receiver: connects with a time-out and performs the hello
// exchange within one deadline for the whole reply, cleared afterwards. It blocks for up to a few seconds
// an address: run it on a thread that may wait (from the main thread through a BlockingCall).
class ReceiverConnector {
public:
    // A stream whose hello was answered, and the encodings both sides then speak: those offered
    // in the hello that the reply accepted (none from a receiver of the base format).
    struct Connection {
        Connection() = default;
        // A stream alone speaks the base format.
        Connection(std::shared_ptr<link::TCPStream> s, std::uint32_t e = 0) // NOLINT: implicit on purpose
            : stream(std::move(s))
            , encodings(e) {}
        std::shared_ptr<link::TCPStream> stream;
        std::uint32_t encodings = 0;
    };

    static constexpr double connectTimeout = 3; // s
    static constexpr double helloTimeout = 3;   // s

    // The hello of a sender whose frames are width × height pixels (BGRA, version 2), offering
    // those encodings.
    static link::HelloMessage hello(std::uint32_t width, std::uint32_t height, std::uint32_t encodings = 0);

    // Tries the addresses in order, each through interfaceIndex (0: any interface), and returns the
    // first stream whose hello was answered; a failed address is closed and the next one tried.
    // Throws the last address's error (TransportError or WireError); with no address at all,
    // "Cannot resolve receiver". Throws platform::CancellationError when cancelled before an address
    // is tried or before its stream is returned (that stream is closed).
    // Logs the negotiated encodings once the reply is in ("Encodings: …").
    static Connection connect(const std::vector<link::SocketAddress>& addresses, std::uint32_t interfaceIndex,
                              const link::HelloMessage& hello,
                              const platform::TaskCancellation& cancellation);
};

} // namespace orvane::sender
