/*
 * Listens on IPv4 and, where available, IPv6 at one shared port and passes accepted connections to
 * a handler on a dedicated thread. create() opens the sockets first, so that their failures reach
 * the caller before the thread exists. The constructor then moves sockets and handler into
 * acceptLoop, which closes the sockets when it ends. The destructor signals the wake descriptor
 * that the loop polls and joins the thread, so it waits for a handler call in progress.
 */
#include "link/TCPListener.h"

#include "link/SocketAddress.h"
#include "link/SocketOptions.h"
#include "link/TransportError.h"
#include "platform/Log.h"
#include "platform/ThreadName.h"
#include "platform/WakeDescriptor.h"

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::link {

namespace {

using platform::Log;
using platform::LogCategory;

// Retries when port 0 gave IPv4 a port that IPv6 already has taken.
constexpr int ephemeralAttempts = 8;
constexpr int backlog = 4;

void closeAll(const std::vector<int>& fds) {
    for (int fd : fds) {
        ::close(fd);
    }
}

void setInt(int fd, int level, int option, int value) {
    (void)setsockopt(fd, level, option, &value, sizeof value);
}

// One listening socket, or TransportError with the socket closed. Non-blocking, so that a
// connection reset between poll and accept cannot stall the accept thread.
int makeListeningSocket(int family, std::uint16_t port, std::optional<std::uint32_t> interfaceIndex) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        throw TransportError::system("socket", errno);
    }
    // The error number is passed by value, so it is saved before close can overwrite errno.
    auto fail = [fd](const std::string& operation, int error) {
        ::close(fd);
        return TransportError::system(operation, error);
    };
    setInt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (family == AF_INET6) {
        // Without this option an IPv6 wildcard socket would also claim IPv4 on the same port and
        // collide with the separate IPv4 socket.
        setInt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    }
    // Accepted connections inherit this size. It has to be set before listen to count in the TCP
    // window negotiation.
    setInt(fd, SOL_SOCKET, SO_RCVBUF, SocketOptions::bufferBytes);
    if (interfaceIndex) {
        if (int error = SocketOptions::bindToInterface(fd, *interfaceIndex); error != 0) {
            throw fail("bind to interface", error);
        }
    }
    SocketAddress address;
    if (family == AF_INET) {
        // With an interface the wildcard address suffices, since the device binding above already
        // narrows the reach. Without one the listener stays on loopback.
        address = interfaceIndex ? SocketAddress::ipv4Any(port) : SocketAddress::ipv4Loopback(port);
    } else {
        address = interfaceIndex ? SocketAddress::ipv6Any(port) : SocketAddress::ipv6Loopback(port);
    }
    if (::bind(fd, address.sockaddrPointer(), address.length()) != 0) {
        throw fail("bind port " + std::to_string(port), errno);
    }
    if (::listen(fd, backlog) != 0) {
        throw fail("listen", errno);
    }
    return fd;
}

// Reads back the port the kernel chose for a bind to port 0; gives 0 when it cannot be read.
std::uint16_t boundPort(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return 0;
    }
    return SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&storage), length).port();
}

// A host whose kernel or loopback has no IPv6 still gets a working IPv4 listener.
bool ipv6Unavailable(const TransportError& error, bool loopbackOnly) {
    // These texts are the operation names set in makeListeningSocket, so both places must change
    // together.
    if (error.operation() == "socket") {
        return error.code() == EAFNOSUPPORT;
    }
    return loopbackOnly && error.operation().rfind("bind port ", 0) == 0 && error.code() == EADDRNOTAVAIL;
}

} // namespace

std::unique_ptr<TCPListener>
TCPListener::create(std::uint16_t port, std::optional<std::uint32_t> interfaceIndex, AcceptHandler onAccept) {
    std::vector<int> sockets;
    std::uint16_t actualPort = port;
    for (int attempt = 1;; ++attempt) {
        // IPv4 comes first and is required: its failure leaves create() at once, while missing
        // IPv6 is tolerated below.
        int ipv4 = makeListeningSocket(AF_INET, port, interfaceIndex);
        actualPort = port != 0 ? port : boundPort(ipv4);
        try {
            int ipv6 = makeListeningSocket(AF_INET6, actualPort, interfaceIndex);
            sockets = {ipv4, ipv6};
            break;
        } catch (const TransportError& error) {
            if (ipv6Unavailable(error, !interfaceIndex)) {
                Log::info(LogCategory::transport, "Listening without IPv6: " + std::string(error.what()));
                sockets = {ipv4};
                break;
            }
            ::close(ipv4);
            // With port 0, IPv4 may get 50001 while IPv6 finds 50001 taken. The IPv4 socket is
            // then closed and both start over with a new port, until the eighth attempt rethrows.
            // A requested port is not retried, as the next attempt would ask for the same one.
            if (port == 0 && error.code() == EADDRINUSE && attempt < ephemeralAttempts) {
                continue;
            }
            throw;
        }
    }
    std::unique_ptr<platform::WakeDescriptor> wake;
    try {
        wake = std::make_unique<platform::WakeDescriptor>();
    } catch (const platform::Error& error) {
        // No thread owns the sockets yet, so they have to be closed here.
        closeAll(sockets);
        throw TransportError::system("eventfd", 0, error.what());
    }
    return std::unique_ptr<TCPListener>(
        new TCPListener(std::move(sockets), std::move(wake), actualPort, std::move(onAccept)));
}

// The thread's arguments use wake_, so the class must declare wake_ before thread_: members are
// initialized in declaration order.
TCPListener::TCPListener(std::vector<int> sockets, std::unique_ptr<platform::WakeDescriptor> wake,
                         std::uint16_t port, AcceptHandler onAccept)
    : port_(port)
    , wake_(std::move(wake))
    , thread_(&TCPListener::acceptLoop, std::move(sockets), wake_->fd(), std::move(onAccept)) {}

// Must not run inside the handler, because the accept thread cannot join itself.
TCPListener::~TCPListener() {
    wake_->wake();
    thread_.join();
}

void TCPListener::acceptLoop(std::vector<int> sockets, int wakeRead, AcceptHandler onAccept) {
    platform::ThreadName::setCurrent("Orvane.accept");
    std::vector<pollfd> entries;
    for (int fd : sockets) {
        entries.push_back({fd, POLLIN, 0});
    }
    // The wake descriptor has to stay last: back() is tested for the stop signal, and the accept
    // loop below leaves out the final entry.
    entries.push_back({wakeRead, POLLIN, 0});
    for (;;) {
        for (pollfd& entry : entries) {
            entry.revents = 0;
        }
        if (::poll(entries.data(), entries.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Log::error(LogCategory::transport, TransportError::system("poll", errno).what());
            break;
        }
        // Tested before the sockets, so that no waiting connection is accepted once a stop is
        // requested.
        if (entries.back().revents != 0) {
            break;
        }
        for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
            if (entries[i].revents == 0) {
                continue;
            }
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            // On Linux the new socket does not inherit the listener's flags: it is blocking, and
            // close-on-exec has to be requested again.
            int fd = ::accept4(entries[i].fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::string description =
                SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&peer), length).description();
            // Runs on this thread, so further connections wait in the backlog until the handler
            // returns.
            onAccept(TCPStream::adopt(fd, std::move(description)));
        }
    }
    closeAll(sockets);
}

} // namespace orvane::link
