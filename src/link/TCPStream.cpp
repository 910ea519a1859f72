#include "link/TCPStream.h"

#include "link/GatherWrite.h"
#include "link/SocketOptions.h"
#include "link/TransportError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace orvane::link {

namespace {

// Closes the socket unless it was released: every failure path of connect closes it.
class OwnedSocket {
public:
    // A negative descriptor from a failed socket call is accepted; the destructor then does
    // nothing.
    explicit OwnedSocket(int fd)
        : fd_(fd) {}
    ~OwnedSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice.
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        // The -1 keeps the destructor from closing a descriptor that now belongs to the caller.
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Reads the current flags first so that only O_NONBLOCK changes. Failures are ignored and leave
// the mode as it was.
void setBlocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return;
    }
    (void)fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

int timeoutMillis(double seconds) {
    double millis = seconds * 1000.0;
    // Written as a negation so that NaN also gives 0. A negative value must not reach poll, which
    // would take it as a wait without end.
    if (!(millis > 0.0)) {
        return 0;
    }
    if (millis >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(millis);
}

// Waits for the non-blocking connect to finish; an interrupted poll waits only for the time left.
void awaitConnection(int fd, int millis) {
    // The deadline is fixed once on the steady clock, so repeated signals cannot stretch the wait
    // and clock changes do not affect it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        int ready = ::poll(&entry, 1, millis);
        if (ready == 0) {
            throw TransportError::timedOut();
        }
        if (ready < 0) {
            if (errno == EINTR) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                // Once the deadline has passed the difference is negative; 0 makes poll check once
                // more and return at once.
                millis = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
                continue;
            }
            throw TransportError::system("poll", errno);
        }
        // poll also reports a socket whose connect failed, so being ready is not success; SO_ERROR
        // holds the real outcome.
        int pending = 0;
        socklen_t length = sizeof pending;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
            pending = errno;
        }
        if (pending != 0) {
            throw TransportError::system("connect", pending);
        }
        return;
    }
}

std::int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// SO_RCVTIMEO of the given positive time, rounded up to whole microseconds (0 would disarm it).
void armReceiveTimeout(int fd, std::int64_t nanos) {
    const std::int64_t micros = std::max<std::int64_t>((nanos + 999) / 1000, 1);
    timeval value{};
    value.tv_sec = static_cast<time_t>(micros / 1'000'000);
    value.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

} // namespace

TCPStream::TCPStream(int fd, std::string peerDescription)
    : fd_(fd)
    , peerDescription_(std::move(peerDescription)) {}

TCPStream::~TCPStream() {
    ::close(fd_);
}

std::shared_ptr<TCPStream> TCPStream::connect(const SocketAddress& address, std::uint32_t interfaceIndex,
                                              double timeoutSeconds) {
    OwnedSocket socket(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (socket.get() < 0) {
        throw TransportError::system("socket", errno);
    }
    // Index 0 leaves the choice of interface to the system. Binding has to come before connect,
    // which fixes the route.
    if (interfaceIndex != 0) {
        if (int error = SocketOptions::bindToInterface(socket.get(), interfaceIndex); error != 0) {
            throw TransportError::system("bind to interface", error);
        }
    }
    // In blocking mode connect itself would wait, and timeoutSeconds would have no effect.
    setBlocking(socket.get(), false);
    if (::connect(socket.get(), address.sockaddrPointer(), address.length()) != 0) {
        // A non-blocking connect interrupted by a signal goes on in the background, as one in progress does.
        if (errno != EINPROGRESS && errno != EINTR) {
            throw TransportError::system("connect", errno);
        }
        awaitConnection(socket.get(), timeoutMillis(timeoutSeconds));
    }
    // read needs a blocking socket: on a non-blocking one an empty queue gives EAGAIN, which read
    // reports as a time-out.
    setBlocking(socket.get(), true);
    return adopt(socket.release(), address.description());
}

std::shared_ptr<TCPStream> TCPStream::adopt(int fd, std::string peerDescription) {
    SocketOptions::applyToStream(fd);
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<TCPStream>(new TCPStream(fd, std::move(peerDescription)));
}

void TCPStream::read(void* into, std::ptrdiff_t count) {
    auto* next = static_cast<char*>(into);
    std::size_t left = count > 0 ? static_cast<std::size_t>(count) : 0;
    // Bytes already queued would still be handed out after the shutdown; a closed stream reads nothing.
    if (left > 0 && isClosed()) {
        throw TransportError::closed();
    }
    const std::int64_t deadline = readDeadline_.load(std::memory_order_relaxed);
    while (left > 0) {
        if (deadline != 0) {
            // The socket's own time-out restarts with every receive: give each only the time left.
            const std::int64_t now = steadyNanos();
            if (now >= deadline) {
                throw TransportError::timedOut();
            }
            armReceiveTimeout(fd_, deadline - now);
        }
        ssize_t received = ::recv(fd_, next, left, MSG_WAITALL);
        if (received > 0) {
            next += received;
            left -= static_cast<std::size_t>(received);
            continue;
        }
        if (received == 0) {
            throw TransportError::closed();
        }
        int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (isClosed()) {
            throw TransportError::closed();
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (deadline != 0) {
                continue; // the deadline decides, at the top of the loop
            }
            throw TransportError::timedOut();
        }
        // The peer stopped answering (TCP_USER_TIMEOUT, keep-alive): the same event whichever
        // thread meets it, and whether it was reading or writing.
        if (error == ETIMEDOUT) {
            throw TransportError::timedOut();
        }
        throw TransportError::system("read", error);
    }
}

void TCPStream::write(std::span<const GatherBuffer> buffers) {
    std::lock_guard lock(writeLock_);
    int error = GatherWrite::writeAll(buffers, [this](const iovec* vectors, int count) {
        msghdr message{};
        message.msg_iov = const_cast<iovec*>(vectors);
        message.msg_iovlen = static_cast<std::size_t>(count);
        return ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    });
    if (error != 0) {
        if (isClosed()) {
            throw TransportError::closed();
        }
        if (error == ETIMEDOUT) {
            throw TransportError::timedOut();
        }
        throw TransportError::system("write", error);
    }
}

// Shuts down without closing the descriptor: threads blocked on it wake up, and its number cannot
// be reused while they still hold it. Flag and shutdown share one lock, so a woken reader that
// asks isClosed finds it set.
void TCPStream::close() {
    std::lock_guard lock(closedLock_);
    if (closed_) {
        return;
    }
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

bool TCPStream::isClosed() const {
    std::lock_guard lock(closedLock_);
    return closed_;
}

void TCPStream::setReadTimeout(std::optional<double> seconds) {
    timeval value{};
    if (seconds && *seconds > 0.0) {
        double whole = std::floor(*seconds);
        if (whole >= static_cast<double>(INT_MAX)) {
            value.tv_sec = INT_MAX;
        } else {
            value.tv_sec = static_cast<time_t>(whole);
            value.tv_usec = static_cast<suseconds_t>((*seconds - whole) * 1e6);
        }
    }
    {
        std::lock_guard lock(closedLock_);
        readTimeout_ = value;
    }
    (void)setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

void TCPStream::setReadDeadline(std::optional<double> seconds) {
    if (!seconds || !(*seconds > 0.0)) {
        readDeadline_.store(0, std::memory_order_relaxed);
        // Back to the plain time-out (or none), which the deadline's receives replaced.
        timeval value{};
        {
            std::lock_guard lock(closedLock_);
            value = readTimeout_;
        }
        (void)setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
        return;
    }
    // Far-off deadlines are clamped (a century is as good as never), so the sum cannot overflow.
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    const auto nanos = static_cast<std::int64_t>(std::min(*seconds, longest) * 1e9);
    readDeadline_.store(std::max<std::int64_t>(steadyNanos() + nanos, 1), std::memory_order_relaxed);
}

void TCPStream::waitUntilUnsentBelow(std::size_t bytes) {
    if (isClosed()) {
        return;
    }
    const int limit = static_cast<int>(std::clamp<std::size_t>(bytes, 1, std::numeric_limits<int>::max()));
    (void)setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit);
    pollfd entry{fd_, POLLOUT, 0};
    // A shut-down or broken socket reports an error or hang-up, which ends the wait as well.
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
    const int systemDefault = 0;
    (void)setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &systemDefault, sizeof systemDefault);
}

} // namespace orvane::link
