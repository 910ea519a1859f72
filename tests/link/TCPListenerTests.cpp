/*
 * Runs real TCPListeners on this machine and checks which addresses they accept on, how they fail
 * and what they leave behind. A listener hands each accepted stream to Accepted from its own
 * thread, and the test thread waits there before it looks at the streams. PortHolder occupies
 * ports to provoke bind errors or to prove that a port is taken, while ProcessResources counts
 * descriptors and threads before and after. The case without IPv6 runs in a network namespace of
 * its own, so the machine's settings stay as they are.
 */
#include "ProcessResources.h"
#include "ThrownText.h"
#include "link/RecordIO.h"
#include "link/SocketAddress.h"
#include "link/TCPListener.h"
#include "link/TCPStream.h"
#include "link/TransportError.h"
#include "link/WireFormat.h"
#include "platform/CapturingLogSink.h"
#include "platform/ThreadName.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::link {
namespace {

using testing::transportErrorOf;

// Collects what a listener hands over, with the name of the thread it ran on.
struct Accepted {
    // Guards both vectors, which the listener's thread fills while the test thread waits or
    // counts.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<TCPStream>> streams;
    std::vector<std::string> threadNames;

    // The returned handler keeps a pointer to this object, so the Accepted must outlive the
    // listener. The tests declare it first, which makes it the last of the two to be destroyed.
    TCPListener::AcceptHandler handler() {
        return [this](std::shared_ptr<TCPStream> stream) {
            std::lock_guard lock(mutex);
            streams.push_back(std::move(stream));
            threadNames.push_back(platform::ThreadName::current());
            changed.notify_all();
        };
    }

    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        // The predicate covers streams that arrived before the wait began. After five seconds
        // without enough of them the result is false, so a lost connection fails the test instead
        // of hanging it.
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return streams.size() >= count; });
    }

    std::size_t count() {
        std::lock_guard lock(mutex);
        return streams.size();
    }
};

// The local address of a connected stream, as the other end describes its peer.
std::string localDescription(const TCPStream& stream) {
    // The kernel picks the client's port during connect, so it has to be asked for. The accepting
    // side sees this same address as its peer.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(stream.nativeHandle(), reinterpret_cast<sockaddr*>(&local), &length);
    return SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&local), length).description();
}

// A socket that listens on one loopback port of one family, taking that port.
class PortHolder {
public:
    // Never throws on failure: a family that the host lacks gives fd_ -1, the bind then fails, and
    // bound() is false. Callers use that as an answer.
    PortHolder(const SocketAddress& address) {
        fd_ = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        if (address.isIPv6()) {
            setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        }
        bound_ = ::bind(fd_, address.sockaddrPointer(), address.length()) == 0 && ::listen(fd_, 1) == 0;
        // errno has to be read before getsockname can overwrite it. If bind fails, listen is not
        // called, so the value is bind's own.
        bindError_ = bound_ ? 0 : errno;
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
        // With port 0 in the address the kernel chooses one, and this is where the holder learns
        // which.
        port_ = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&storage), length).port();
    }
    ~PortHolder() { ::close(fd_); }
    bool bound() const { return bound_; }
    int bindError() const { return bindError_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    bool bound_ = false;
    int bindError_ = 0;
    std::uint16_t port_ = 0;
};

bool hasIPv6Loopback() {
    // The probe closes its socket on return, so calling this between two descriptor counts does
    // not change them.
    PortHolder probe(SocketAddress::ipv6Loopback(0));
    return probe.bound();
}

TEST(TCPListener, WithoutInterfaceAcceptsOnBothLoopbackAddresses) {
    Accepted accepted;
    auto listener = TCPListener::create(0, std::nullopt, accepted.handler());
    ASSERT_NE(listener->port(), 0);
    std::vector<SocketAddress> targets = {SocketAddress::ipv4Loopback(listener->port())};
    if (hasIPv6Loopback()) {
        targets.push_back(SocketAddress::ipv6Loopback(listener->port()));
    }
    std::vector<std::shared_ptr<TCPStream>> clients;
    for (const SocketAddress& target : targets) {
        clients.push_back(TCPStream::connect(target, 0, 3.0));
        // Waiting after each connect fixes the order: streams[i] belongs to clients[i], which the
        // loop below relies on.
        ASSERT_TRUE(accepted.waitFor(clients.size())) << target.description();
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        // Each accepted stream names its peer and carries records.
        EXPECT_EQ(accepted.streams[i]->peerDescription(), localDescription(*clients[i]));
        EXPECT_EQ(accepted.threadNames[i], "Orvane.accept");
        RecordIO::write(*clients[i], WireFormat::encodeHello({1, 2}));
        EXPECT_EQ(WireFormat::decodeHello(RecordIO::read(*accepted.streams[i])), (HelloMessage{1, 2}));
    }
    // Skipping comes last so that the IPv4 checks have already run; a failure among them still
    // fails the test.
    if (targets.size() < 2) {
        GTEST_SKIP() << "this host has no ::1; only 127.0.0.1 was checked";
    }
}

TEST(TCPListener, WithoutInterfaceRefusesThisMachinesOtherAddresses) {
    Accepted accepted;
    auto listener = TCPListener::create(0, std::nullopt, accepted.handler());
    // Connecting to the listener's port on these addresses stays inside the machine, so a refusal
    // means that nothing listens on them there.
    std::vector<SocketAddress> others = ProcessResources::nonLoopbackAddresses(listener->port());
    if (others.empty()) {
        GTEST_SKIP() << "no address other than loopback on this machine to try";
    }
    for (const SocketAddress& other : others) {
        EXPECT_EQ(transportErrorOf([&] { TCPStream::connect(other, 0, 3.0); }),
                  "connect failed: Connection refused")
            << other.description();
    }
    EXPECT_EQ(accepted.count(), 0u);
}

TEST(TCPListener, BoundToLoopbackInterfaceAcceptsThere) {
    Accepted accepted;
    // A non-zero interface index replaces the loopback-only default with a listener tied to that
    // interface, here loopback itself.
    auto listener = TCPListener::create(0, if_nametoindex("lo"), accepted.handler());
    auto client = TCPStream::connect(SocketAddress::ipv4Loopback(listener->port()), 0, 3.0);
    ASSERT_TRUE(accepted.waitFor(1));
    EXPECT_EQ(accepted.streams[0]->peerDescription(), localDescription(*client));
}

TEST(TCPListener, BoundToAnotherInterfaceIgnoresLoopbackTraffic) {
    std::uint32_t other = ProcessResources::nonLoopbackInterface();
    if (other == 0) {
        GTEST_SKIP() << "no interface other than loopback on this machine";
    }
    Accepted accepted;
    auto listener = TCPListener::create(0, other, accepted.handler());
    // Bound to the wildcard address, but only on that interface: loopback connections find no listener.
    EXPECT_EQ(
        transportErrorOf([&] { TCPStream::connect(SocketAddress::ipv4Loopback(listener->port()), 0, 3.0); }),
        "connect failed: Connection refused");
    EXPECT_EQ(accepted.count(), 0u);
}

TEST(TCPListener, UnknownInterfaceFailsWithNothingLeftOpen) {
    int before = ProcessResources::openDescriptors();
    std::string error =
        transportErrorOf([] { TCPListener::create(0, 0x7FFFFFF0u, [](std::shared_ptr<TCPStream>) {}); });
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // system's own error text open.
    EXPECT_EQ(error.rfind("bind to interface failed: ", 0), 0u) << error;
    EXPECT_EQ(ProcessResources::openDescriptors(), before);
    // Expects zero and not a difference, so no other listener may be alive in the process at this
    // point.
    EXPECT_EQ(ProcessResources::threadsNamed("Orvane.accept"), 0);
}

struct PortInUseCase {
    const char* name;
    bool holdIPv4;
    bool holdIPv6;
    // Makes the test hold defaultPort on IPv4, retrying as needed, instead of a port that the
    // kernel picks.
    bool useDefaultPort;
};

class TCPListenerPortInUse : public ::testing::TestWithParam<PortInUseCase> {};

TEST_P(TCPListenerPortInUse, FailsWithTheBindErrorAndNothingLeftOpen) {
    const PortInUseCase& c = GetParam();
    if (c.holdIPv6 && !hasIPv6Loopback()) {
        GTEST_SKIP() << "this host has no ::1";
    }
    // The port is held either by this test or, for the default port, possibly by another program
    // on this machine, which may let it go at any moment: then the listener gets it, and the
    // attempt is made again (this time the test may hold it itself).
    std::uint16_t port = 0;
    std::unique_ptr<PortHolder> ipv4Holder;
    std::unique_ptr<PortHolder> ipv6Holder;
    // Holds a port of the kernel's choice on one family only. For "ipv6Taken" the listener can
    // therefore get its IPv4 socket and then fail on the IPv6 one.
    if (c.holdIPv4 && !c.useDefaultPort) {
        ipv4Holder = std::make_unique<PortHolder>(SocketAddress::ipv4Loopback(0));
        port = ipv4Holder->port();
    } else if (c.holdIPv6) {
        ipv6Holder = std::make_unique<PortHolder>(SocketAddress::ipv6Loopback(0));
        port = ipv6Holder->port();
    }
    int before = 0;
    std::string error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (c.useDefaultPort) {
            port = defaultPort;
            // make_unique builds the new holder before the assignment destroys the old one, so the
            // old one has to let go first.
            ipv4Holder.reset();
            ipv4Holder = std::make_unique<PortHolder>(SocketAddress::ipv4Loopback(port));
            if (!ipv4Holder->bound()) {
                ASSERT_EQ(ipv4Holder->bindError(), EADDRINUSE);
            }
        }
        // Counted after the holders exist, because their descriptors stay open through the check
        // at the end.
        before = ProcessResources::openDescriptors();
        error = transportErrorOf(
            [&] { TCPListener::create(port, std::nullopt, [](std::shared_ptr<TCPStream>) {}); });
        const bool heldByThisTest =
            (ipv4Holder && ipv4Holder->bound()) || (ipv6Holder && ipv6Holder->bound());
        // Another try is made only if this test did not hold the port and the listener got it. If
        // the test does hold it and create still succeeds, the loop ends with an empty error and
        // the comparison below fails.
        if (heldByThisTest || !error.empty()) {
            break;
        }
    }
    EXPECT_EQ(error, "bind port " + std::to_string(port) + " failed: Address already in use");
    EXPECT_EQ(ProcessResources::openDescriptors(), before);
    EXPECT_EQ(ProcessResources::threadsNamed("Orvane.accept"), 0);
}

// The last argument names each case after its name field, which must hold only letters, digits and
// underscores to be a valid test name.
INSTANTIATE_TEST_SUITE_P(Loopback, TCPListenerPortInUse,
                         ::testing::Values(PortInUseCase{"defaultPort", true, false, true},
                                           PortInUseCase{"ipv4Taken", true, false, false},
                                           // The IPv4 socket is made first and must be closed again.
                                           PortInUseCase{"ipv6Taken", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TCPListener, EphemeralPortIsTheSameForBothFamilies) {
    if (!hasIPv6Loopback()) {
        GTEST_SKIP() << "this host has no ::1";
    }
    for (int i = 0; i < 5; ++i) {
        // Port 0 leaves the choice to the kernel, yet the listener reports a single port, so both
        // of its sockets must share it. Each round ends by destroying the listener, and the next
        // asks afresh.
        auto listener = TCPListener::create(0, std::nullopt, [](std::shared_ptr<TCPStream>) {});
        // Both families are taken: binding either one again on that port fails.
        PortHolder ipv4(SocketAddress::ipv4Loopback(listener->port()));
        PortHolder ipv6(SocketAddress::ipv6Loopback(listener->port()));
        EXPECT_FALSE(ipv4.bound());
        EXPECT_FALSE(ipv6.bound());
    }
}

TEST(TCPListener, DestroyingItEndsTheThreadAndClosesTheSockets) {
    int before = ProcessResources::openDescriptors();
    int threadsBefore = ProcessResources::threadsNamed("Orvane.accept");
    auto listener = TCPListener::create(0, std::nullopt, [](std::shared_ptr<TCPStream>) {});
    // Kept aside because the connect at the end needs the port after the listener is gone.
    std::uint16_t port = listener->port();
    // Two listening sockets (one without IPv6) and the wake descriptor.
    int expectedOpen = hasIPv6Loopback() ? 3 : 2;
    EXPECT_EQ(ProcessResources::openDescriptors(), before + expectedOpen);
    // The thread names itself as it starts.
    for (int i = 0; i < 500 && ProcessResources::threadsNamed("Orvane.accept") == threadsBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ProcessResources::threadsNamed("Orvane.accept"), threadsBefore + 1);

    // The counts follow at once without polling, so the destructor has to end the thread and close
    // the descriptors before it returns.
    listener.reset();
    EXPECT_EQ(ProcessResources::openDescriptors(), before);
    EXPECT_EQ(ProcessResources::threadsNamed("Orvane.accept"), threadsBefore);
    EXPECT_EQ(transportErrorOf([&] { TCPStream::connect(SocketAddress::ipv4Loopback(port), 0, 3.0); }),
              "connect failed: Connection refused");
}

TEST(TCPListener, AcceptedStreamsOutliveTheListener) {
    Accepted accepted;
    auto listener = TCPListener::create(0, std::nullopt, accepted.handler());
    auto client = TCPStream::connect(SocketAddress::ipv4Loopback(listener->port()), 0, 3.0);
    ASSERT_TRUE(accepted.waitFor(1));
    // Accepted still shares ownership of the stream, so only the listener goes here. The record
    // exchange below shows that the connection survived it.
    listener.reset();
    RecordIO::write(*accepted.streams[0], WireFormat::encodeHelloReply());
    EXPECT_NO_THROW(WireFormat::checkHelloReply(RecordIO::read(*client)));
}

TEST(TCPListener, AcceptsManyConnectionsInTurn) {
    Accepted accepted;
    auto listener = TCPListener::create(0, std::nullopt, accepted.handler());
    std::vector<std::shared_ptr<TCPStream>> clients;
    // One after another: the backlog of 4 would drop a burst of handshakes until their retransmission.
    for (int i = 0; i < 20; ++i) {
        // Keeping each client open keeps its local port in use, so the 20 descriptions are all
        // different.
        clients.push_back(TCPStream::connect(SocketAddress::ipv4Loopback(listener->port()), 0, 3.0));
        ASSERT_TRUE(accepted.waitFor(clients.size()));
    }
    std::vector<std::string> expected;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        expected.push_back(localDescription(*clients[i]));
        seen.push_back(accepted.streams[i]->peerDescription());
    }
    // Sorting compares the two sets of peers without regard to order; a lost or doubled connection
    // would still show.
    std::sort(expected.begin(), expected.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
}

// Runs body on a thread of its own inside a new network namespace whose loopback is up but has no IPv6.
// Returns a reason when such a namespace cannot be made here.
std::string inLoopbackWithoutIPv6(const std::function<void()>& body) {
    std::string reason;
    // unshare moves only the calling thread, so the rest of the process keeps its network. Threads
    // that body starts inherit the new namespace, the listener's among them. An exception that
    // escapes body would end the process.
    std::thread thread([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            reason = std::string("cannot make a network namespace: ") + std::strerror(errno);
            return;
        }
        int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        // The flags are read first so that adding IFF_UP keeps the others. If the read fails, up
        // stays false and nothing is set.
        bool up = ioctl(control, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = up && ioctl(control, SIOCSIFFLAGS, &request) == 0;
        ::close(control);
        std::ofstream disable("/proc/sys/net/ipv6/conf/lo/disable_ipv6");
        disable << "1\n";
        // Closing flushes the write, so a missing file or a refused write shows in the stream's
        // state before it is tested below.
        disable.close();
        if (!up || !disable) {
            reason = "cannot set up the namespace's loopback";
            return;
        }
        body();
    });
    // reason is written on the other thread; joining first is what makes it ready to return.
    thread.join();
    return reason;
}

TEST(TCPListener, HostWithoutIPv6StillListensOnIPv4) {
    auto capture = platform::CapturingLogSink::install();
    // Stays in place if the body fails before the IPv6 attempt, so the prefix check cannot pass by
    // accident.
    std::string ipv6Error = "not tried";
    bool ipv4Works = false;
    std::string failure;
    std::string reason = inLoopbackWithoutIPv6([&] {
        // Catches a transport error from the listener or the IPv4 client, so it is reported as a
        // test failure. The inner call keeps the expected IPv6 error apart from it.
        failure = transportErrorOf([&] {
            Accepted accepted;
            auto listener = TCPListener::create(0, std::nullopt, accepted.handler());
            auto client = TCPStream::connect(SocketAddress::ipv4Loopback(listener->port()), 0, 3.0);
            ipv4Works = accepted.waitFor(1);
            ipv6Error = transportErrorOf(
                [&] { TCPStream::connect(SocketAddress::ipv6Loopback(listener->port()), 0, 3.0); });
        });
    });
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
    ASSERT_EQ(failure, "");
    EXPECT_TRUE(ipv4Works);
    EXPECT_EQ(ipv6Error.rfind("connect failed: ", 0), 0u) << ipv6Error;
    std::vector<std::string> lines = capture->messages(platform::LogCategory::transport);
    // Going on with IPv4 alone must leave exactly one transport message, the notice that names the
    // failed IPv6 bind.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Listening without IPv6: bind port ", 0), 0u) << lines[0];
}

} // namespace
} // namespace orvane::link
