/*
 * Accepts senders over TCP and runs one receiver at a time into a freshly made sink. Connections
 * arrive on the accept thread and receiver events on other threads; each is posted to the main
 * thread, the only one that touches connection_. Posted work carries the id of its connection and
 * does nothing once that connection has been replaced or ended. The service must be started before
 * it can accept anybody, and tick() is meant to be called once per statistics interval.
 */
#include "ReceiveService.h"

#include "ToolOutput.h"
#include "UsageError.h"
#include "link/SocketAddress.h"
#include "platform/qt/MainThread.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace orvane::tools {

// Everything that belongs to one accepted sender. The sink and the receiver refer to each other,
// so they are kept together and torn down in a fixed order by the destructor.
struct ReceiveService::Connection {
    std::uint64_t id = 0;
    std::string peer;
    std::unique_ptr<ReceiveSink> sink;
    std::unique_ptr<receiver::FrameReceiver> receiver;
    bool helloSeen = false;

    ~Connection() {
        // A receive thread waiting for a slot only returns once the sink shuts down.
        if (sink) {
            sink->shutdown();
        }
        // Destroyed while the sink object still exists, and only after shutdown() has ended the
        // presented callbacks that point at this receiver.
        receiver.reset();
    }
};

namespace {

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// The interface that carries a local address, for listening on that interface only.
std::optional<std::uint32_t> interfaceOf(const std::string& host) {
    // Only a numeric address is accepted here. A host name gives no result, which start() turns
    // into a UsageError.
    const auto address = link::SocketAddress::numeric(host, 0);
    if (!address) {
        return std::nullopt;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> found;
    for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // An interface without an address is listed with a null pointer.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        const socklen_t length = entry->ifa_addr->sa_family == AF_INET
                                     ? sizeof(sockaddr_in)
                                     : (entry->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : 0);
        // Zero marks a family that is neither IPv4 nor IPv6, such as a link layer entry.
        if (length == 0) {
            continue;
        }
        link::SocketAddress candidate = link::SocketAddress::fromSockaddr(entry->ifa_addr, length);
        // The wanted address was made with port 0, so the port must not make the two differ.
        candidate.setPort(0);
        // The second test compares the bare IPv6 bytes, because a link-local address from the
        // system's list carries a scope id that the typed text may lack.
        if (candidate == *address ||
            (candidate.isIPv6() && address->isIPv6() &&
             std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&candidate.storage)->sin6_addr,
                         &reinterpret_cast<const sockaddr_in6*>(&address->storage)->sin6_addr,
                         sizeof(in6_addr)) == 0)) {
            found = ::if_nametoindex(entry->ifa_name);
        }
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace

ReceiveService::ReceiveService(HostPort listen, const SinkRegistration& sink, const Options& options,
                               std::shared_ptr<measurement::ReceiverStats> stats)
    : listen_(std::move(listen))
    , sink_(sink)
    , options_(options)
    , stats_(std::move(stats)) {}

ReceiveService::~ReceiveService() {
    // The accept thread first, so that no new connection arrives; then the connection's thread.
    listener_.reset();
    connection_.reset();
}

void ReceiveService::start() {
    // Stays empty for a loopback host, which needs no lookup among the machine's interfaces.
    std::optional<std::uint32_t> interface;
    if (!isLoopbackHost(listen_.host)) {
        interface = interfaceOf(listen_.host);
        if (!interface) {
            throw UsageError(
                "Option --listen needs a loopback address or an address of this machine, not \"" +
                listen_.host + "\"");
        }
    }
    // The post is tied to context_, a member, so a connection accepted just before the service is
    // destroyed is not handled afterwards.
    listener_ =
        link::TCPListener::create(listen_.port, interface, [this](std::shared_ptr<link::TCPStream> stream) {
            // Accept thread: the connection is set up on the main thread.
            platform::MainThread::post(&context_, [this, stream] { accepted(stream); });
        });
}

HostPort ReceiveService::listening() const {
    // Before start() this is the requested port, which may be 0; afterwards it is the one the
    // listener really has.
    return {listen_.host, listener_ ? listener_->port() : listen_.port};
}

void ReceiveService::accepted(std::shared_ptr<link::TCPStream> stream) {
    if (connection_) {
        ToolOutput::note("sender " + connection_->peer + " replaced by " + stream->peerDescription());
        connection_.reset();
    }
    // Follows the teardown of the old connection, so that the new sender's link figures do not
    // continue those of the one it replaced.
    stats_->resetLink();
    auto connection = std::make_unique<Connection>();
    // Ids are not reused. If sender 1 is replaced by sender 2, a close still queued for 1 finds id
    // 2 in place and is ignored; without the check it would end the new connection.
    connection->id = nextConnection_++;
    connection->peer = stream->peerDescription();
    try {
        connection->sink = sink_.create(SinkContext{options_, stats_});
    } catch (const platform::Error& error) {
        // A sink that cannot be made costs only this sender: its stream is closed, connection_
        // stays empty and the service goes on listening. An earlier sender has already been
        // dropped at this point.
        ToolOutput::note("cannot receive from " + connection->peer + ": " + error.what());
        stream->close();
        return;
    }
    const std::uint64_t id = connection->id;
    const std::string peer = connection->peer;
    receiver::FrameReceiver::Callbacks callbacks;
    callbacks.onHello = [this, id, peer](const link::HelloMessage& hello) {
        platform::MainThread::post(&context_, [this, id, peer, hello] {
            if (connection_ && connection_->id == id) {
                // Lets tick() send reports, which are held back until the sender has introduced
                // itself.
                connection_->helloSeen = true;
                ToolOutput::note("sender " + peer + " connected, " + std::to_string(hello.width) + "x" +
                                 std::to_string(hello.height));
            }
        });
    };
    callbacks.onSettings = [this, id](const link::SharedSettings& settings) {
        platform::MainThread::post(&context_, [this, id, settings] {
            if (connection_ && connection_->id == id) {
                connection_->sink->applySettings(settings);
            }
        });
    };
    callbacks.onTimingRequest = [this, id](const link::TimingRequestMessage& request) {
        platform::MainThread::post(&context_, [this, id, request] {
            if (connection_ && connection_->id == id) {
                receiver::FrameReceiver* frameReceiver = connection_->receiver.get();
                connection_->sink->requestTiming(request,
                                                 [frameReceiver](const link::FrameTimingMessage& timing) {
                                                     frameReceiver->sendFrameTiming(timing);
                                                 });
            }
        });
    };
    callbacks.onClose = [this, id](const platform::Error& error) {
        // The text is copied because the error is only a reference lent to the callback, while the
        // post runs later.
        platform::MainThread::post(&context_,
                                   [this, id, text = std::string(error.what())] { ended(id, text); });
    };
    connection->receiver = std::make_unique<receiver::FrameReceiver>(stream, connection->sink->frameSink(),
                                                                     stats_, std::move(callbacks));
    receiver::FrameReceiver* frameReceiver = connection->receiver.get();
    // A plain pointer is enough: ~Connection shuts the sink down before it destroys the receiver,
    // and after shutdown the sink may not call this again.
    connection->sink->setOnPresented([frameReceiver](std::uint64_t frameID, std::uint64_t glassTime) {
        frameReceiver->presented(frameID, glassTime);
    });
    connection_ = std::move(connection);
    // Started last, because the presented callback must be set before any frame arrives and the
    // posted handlers act only when connection_ already holds this id.
    connection_->receiver->start();
}

void ReceiveService::ended(std::uint64_t id, const std::string& error) {
    if (!connection_ || connection_->id != id) {
        return;
    }
    ToolOutput::note("sender " + connection_->peer + " disconnected: " + error);
    connection_.reset();
}

measurement::ReceiverSnapshot ReceiveService::tick() {
    // Taken even when nobody is connected, so that idle time closes its own intervals and does not
    // pile up in the first one of the next sender.
    const measurement::ReceiverSnapshot snapshot = stats_->snapshot();
    if (connection_ && connection_->helloSeen) {
        connection_->receiver->sendReports(snapshot);
    }
    return snapshot;
}

void ReceiveService::disconnect() {
    // A close still queued for this connection finds connection_ empty in ended() and does
    // nothing.
    connection_.reset();
}

} // namespace orvane::tools
