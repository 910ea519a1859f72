#pragma once

#include "Catalog.h"
#include "HostPort.h"
#include "link/TCPListener.h"
#include "measurement/ReceiverSnapshot.h"
#include "measurement/ReceiverStats.h"
#include "receiver/ConnectionHandler.h"

#include <QObject>
#include <chrono>
#include <memory>
#include <optional>

namespace orvane::tools {

// The receiving side of a command: listens, and serves the senders it accepts one at a time into
// pipelines of the chosen sink, with a note on stderr for each sender that comes, goes or is
// replaced. Main thread.
class Receiving {
public:
    // Starts listening. Throws TransportError, or UsageError for a host that is not local.
    Receiving(const HostPort& listen, const SinkKind& sink, const Options& options,
              std::shared_ptr<measurement::ReceiverStats> stats);
    // Stops listening, then ends the connection.
    ~Receiving();
    Receiving(const Receiving&) = delete;
    Receiving& operator=(const Receiving&) = delete;

    // The address the listener is bound to, with the port it got.
    HostPort listening() const;
    measurement::ReceiverSnapshot tick() { return connections_.tick(); }
    bool connected() const { return connections_.connected(); }
    // Ends the current connection, if any, and waits (a few seconds at most) until it has ended,
    // so that the frames it draws while it ends are counted; listening goes on. For the end of a
    // run.
    void disconnect() {
        connections_.close();
        connections_.waitForClosed(std::chrono::seconds(5));
    }

private:
    // The interface to listen on: none for a loopback host, else the one with that address.
    static std::optional<std::uint32_t> interfaceFor(const HostPort& listen);

    const HostPort listen_;
    QObject context_; // posts from other threads run only while this lives
    receiver::ConnectionHandler connections_;
    std::unique_ptr<link::TCPListener> listener_;
};

} // namespace orvane::tools
