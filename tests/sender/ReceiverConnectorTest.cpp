/*
 * Runs ReceiverConnector::connect against real loopback sockets and checks which address wins,
 * what hello the receiver reads, how the returned socket is set up and which error comes out when
 * no address works. A listening peer records each hello on its accept thread, under a mutex, while
 * the test thread connects and later reads those records. A bound but silent port supplies
 * refusals, so the order of the address list decides what the connector meets first. Failures are
 * turned into strings, which lets one table compare error texts and cancellation alike.
 */
#include "sender/ReceiverConnector.h"

#include "link/RecordIO.h"
#include "link/TCPListener.h"
#include "link/WireFormat.h"
#include "platform/CancellationError.h"
#include "platform/TaskCancellation.h"

#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <net/if.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace orvane::sender {
namespace {

// A listener on a free loopback port that reads each sender's hello and answers it as told.
class Peer {
public:
    // Garbage is a well-formed ack record, so the connector can read it but must reject it for its
    // type, which it reports as "Unexpected message type 5".
    enum class Answer { reply, garbage };

    // Port 0 lets the system pick a free port, which address() reads back. The callback uses the
    // mutex and both vectors from the accept thread, so they must be constructed before the
    // listener.
    explicit Peer(Answer answer)
        : listener_(
              link::TCPListener::create(0, std::nullopt, [this, answer](std::shared_ptr<link::TCPStream> s) {
                  // Accept thread: one connection at a time is all these tests make.
                  std::lock_guard guard(mutex_);
                  // Stored before the hello is read, so connections() counts a connection whose
                  // hello never arrives or fails to decode. The stored pointer also keeps the
                  // stream open after the callback returns.
                  streams_.push_back(s);
                  try {
                      // The hello is recorded before the reply is written, so once connect has the
                      // reply and returns, hellos() already holds it and the test needs no
                      // waiting.
                      hellos_.push_back(link::WireFormat::decodeHello(link::RecordIO::read(*s)));
                      link::RecordIO::write(*s, answer == Answer::reply ? link::WireFormat::encodeHelloReply()
                                                                        : link::WireFormat::encodeAck(1, 0));
                  } catch (const platform::Error&) {
                  }
              })) {}

    link::SocketAddress address() const { return link::SocketAddress::ipv4Loopback(listener_->port()); }
    std::vector<link::HelloMessage> hellos() {
        std::lock_guard guard(mutex_);
        return hellos_;
    }
    std::size_t connections() {
        std::lock_guard guard(mutex_);
        return streams_.size();
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<link::TCPStream>> streams_;
    std::vector<link::HelloMessage> hellos_;
    std::unique_ptr<link::TCPListener> listener_; // last: its accept thread ends first
};

// A loopback port bound without listening: connecting to it is refused.
class RefusingPort {
public:
    // Binding to port 0 reserves a port chosen by the system, and getsockname then tells which one
    // it was.
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const link::SocketAddress any = link::SocketAddress::ipv4Loopback(0);
        EXPECT_EQ(::bind(fd_, any.sockaddrPointer(), any.length()), 0);
        sockaddr_storage bound{};
        // getsockname reads this as the room available and overwrites it with the size of the
        // address it stored.
        socklen_t length = sizeof bound;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
        address_ = link::SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&bound), length);
    }
    // The descriptor stays open for the object's whole life, which keeps the port reserved so that
    // no other listener can take it during a test.
    ~RefusingPort() { ::close(fd_); }
    const link::SocketAddress& address() const { return address_; }

private:
    int fd_ = -1;
    link::SocketAddress address_;
};

// Gives the error text of a connect that fails, or an empty string if it succeeds. The "cancelled:
// " prefix marks the exception type, so a table row can tell a cancellation from another error
// with similar words.
std::string errorOf(const std::vector<link::SocketAddress>& addresses,
                    const platform::TaskCancellation& cancel) {
    try {
        ReceiverConnector::connect(addresses, 0, ReceiverConnector::hello(64, 48), cancel);
    } catch (const platform::CancellationError& error) {
        return std::string("cancelled: ") + error.what();
    } catch (const platform::Error& error) {
        return error.what();
    }
    return "";
}

// The refusing address comes first, so a stream to the peer proves that connect went on to the
// second address after a failure.
TEST(ReceiverConnectorTest, TheFirstAddressWhoseHelloIsAnsweredGivesTheStream) {
    Peer peer(Peer::Answer::reply);
    RefusingPort refusing;
    const platform::TaskCancellation cancellation;
    const std::uint32_t loopback = ::if_nametoindex("lo");
    auto stream = ReceiverConnector::connect({refusing.address(), peer.address()}, loopback,
                                             ReceiverConnector::hello(1728, 1117), cancellation)
                      .stream;
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->peerDescription(), peer.address().description());
    // The hello as the receiver read it, and the receive time-out cleared for the frame sender.
    const auto hellos = peer.hellos();
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0],
              (link::HelloMessage{
                  .width = 1728, .height = 1117, .pixelFormat = 1111970369, .colorSpace = 1, .version = 2}));
    timeval timeout{};
    socklen_t length = sizeof timeout;
    // The timeval starts as zeros, so only this check of the return value shows that the zeros
    // compared below were really read from the socket. Zero means that a receive waits without
    // limit.
    ASSERT_EQ(::getsockopt(stream->nativeHandle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &length), 0);
    EXPECT_EQ(timeout.tv_sec, 0);
    EXPECT_EQ(timeout.tv_usec, 0);
    char device[IF_NAMESIZE + 1] = {};
    // The previous getsockopt call overwrote length with the size of a timeval, so it must be set
    // again to the room in the name buffer.
    length = sizeof device;
    ASSERT_EQ(::getsockopt(stream->nativeHandle(), SOL_SOCKET, SO_BINDTODEVICE, device, &length), 0);
    EXPECT_STREQ(device, "lo");
}

// The two mixed rows hold the same addresses in opposite order. Each expects the error of its
// second address, which shows that a later failure replaces an earlier one.
TEST(ReceiverConnectorTest, WithoutAWorkingAddressTheLastErrorIsThrown) {
    Peer garbage(Peer::Answer::garbage);
    RefusingPort refusing;
    const platform::TaskCancellation running;
    platform::TaskCancellation cancelled;
    cancelled.cancel();
    Peer reachable(Peer::Answer::reply);
    const struct {
        const char* name;
        std::vector<link::SocketAddress> addresses;
        // A reference, so both cancellation objects are declared before the table and outlive it.
        const platform::TaskCancellation& cancellation;
        std::string error;
    } cases[] = {
        {"no address", {}, running, "Cannot resolve receiver"},
        {"refused", {refusing.address()}, running, "connect failed: Connection refused"},
        {"not a receiver, then refused",
         {garbage.address(), refusing.address()},
         running,
         "connect failed: Connection refused"},
        {"refused, then not a receiver",
         {refusing.address(), garbage.address()},
         running,
         "Unexpected message type 5"},
        {"cancelled before", {reachable.address()}, cancelled, "cancelled: The operation was cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.addresses, c.cancellation), c.error);
    }
    // Only the cancelled row lists this peer, so a single accepted connection would mean that
    // connect tried an address before it looked at the cancellation.
    EXPECT_EQ(reachable.connections(), 0u) << "a cancelled connect tries no address";
}

} // namespace
} // namespace orvane::sender
