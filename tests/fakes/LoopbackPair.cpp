/*
 * Makes a connected pair in its constructor: open a listener on port 0, connect a client to the
 * port it reports, then wait until an accepted stream's peer address equals the client's own local
 * address. The accept callback and the waiting constructor share one mutex-guarded list of
 * streams. The listener is dropped before the constructor returns or throws for lack of a match.
 */
#include "fakes/LoopbackPair.h"

#include "link/SocketAddress.h"
#include "link/TCPListener.h"
#include "link/TransportError.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvane::fakes {

namespace {

constexpr double connectTimeoutSeconds = 5.0;
constexpr auto acceptTimeout = std::chrono::seconds(5);

// The accepted stream whose peer is our client; anything else that reaches the port is dropped.
struct AcceptedStream {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<link::TCPStream>> streams;
};

} // namespace

LoopbackPair::LoopbackPair() {
    // Shared with the callback, which holds its own reference, so the state stays alive for as
    // long as the listener keeps the callback.
    auto accepted = std::make_shared<AcceptedStream>();
    auto listener =
        link::TCPListener::create(0, std::nullopt, [accepted](std::shared_ptr<link::TCPStream> stream) {
            std::lock_guard lock(accepted->mutex);
            accepted->streams.push_back(std::move(stream));
            accepted->changed.notify_all();
        });
    client = link::TCPStream::connect(link::SocketAddress::ipv4Loopback(listener->port()), 0,
                                      connectTimeoutSeconds);

    // The client's own address, as the server sees its peer.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(client->nativeHandle(), reinterpret_cast<sockaddr*>(&local), &length);
    std::string clientDescription =
        link::SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&local), length).description();

    std::unique_lock lock(accepted->mutex);
    // The predicate runs before the first wait, so a stream accepted before this point is found
    // too.
    bool found = accepted->changed.wait_for(lock, acceptTimeout, [&] {
        for (const auto& stream : accepted->streams) {
            if (stream->peerDescription() == clientDescription) {
                server = stream;
                return true;
            }
        }
        return false;
    });
    // Unlocked before the listener goes, so that a callback waiting for the mutex can finish.
    lock.unlock();
    listener.reset();
    if (!found) {
        throw link::TransportError::timedOut();
    }
}

} // namespace orvane::fakes
