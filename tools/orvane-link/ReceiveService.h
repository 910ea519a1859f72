#pragma once

#include "HostPort.h"
#include "ReceiveSink.h"
#include "link/TCPListener.h"
#include "measurement/ReceiverSnapshot.h"
#include "measurement/ReceiverStats.h"
#include "receiver/FrameReceiver.h"

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane::tools {

// A headless receiver: listens, accepts senders one at a time (a new one replaces the old),
// runs a FrameReceiver into a sink for each and reports to the sender every second. Main thread.
class ReceiveService {
public:
    ReceiveService(HostPort listen, const SinkRegistration& sink, const Options& options,
                   std::shared_ptr<measurement::ReceiverStats> stats);
    // Stops listening and ends the connection.
    ~ReceiveService();
    ReceiveService(const ReceiveService&) = delete;
    ReceiveService& operator=(const ReceiveService&) = delete;

    // Starts listening. Throws TransportError or UsageError (a host that is not local).
    void start();
    // The address the listener is bound to, with the port it got.
    HostPort listening() const;
    // Closes the statistics interval; while a sender is connected it gets the display and pace
    // reports of it.
    measurement::ReceiverSnapshot tick();
    bool connected() const { return connection_ != nullptr; }
    // Ends the current connection, if any; listening goes on.
    void disconnect();

private:
    struct Connection;

    void accepted(std::shared_ptr<link::TCPStream> stream);
    void ended(std::uint64_t id, const std::string& error);

    const HostPort listen_;
    const SinkRegistration& sink_;
    const Options& options_;
    const std::shared_ptr<measurement::ReceiverStats> stats_;
    QObject context_; // posts from other threads run only while the service lives
    std::unique_ptr<link::TCPListener> listener_;
    std::unique_ptr<Connection> connection_;
    std::uint64_t nextConnection_ = 1;
};

} // namespace orvane::tools
