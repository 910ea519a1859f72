/*
 * Plays the sending side over a blocking TCP socket with plain system calls, so that a test
 * controls the bytes on the wire. A constructor that fails at any step leaves fd_ at -1, and the
 * other methods test for that before they touch the socket. Timed reads turn their timeout into
 * one deadline, so that interruptions and partial reads do not prolong it. Bytes of an unfinished
 * record wait in pending_ for the next read.
 */
#include "HostilePeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::reliability {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit; at 0 it still reports input
// that is already there.
int millisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

HostilePeer::HostilePeer(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        return;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &target.sin_addr) != 1) {
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local.sin_addr, host, sizeof host);
    description_ = std::string(host) + ":" + std::to_string(ntohs(local.sin_port));
    // Set last, so that a peer that says it is connected also has its description.
    fd_ = fd;
}

HostilePeer::~HostilePeer() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool HostilePeer::send(const void* data, std::size_t size) {
    const auto* next = static_cast<const std::uint8_t*>(data);
    while (size > 0 && fd_ >= 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; by default SIGPIPE
        // would end the test process. A send may take only part of the bytes, so the loop goes on
        // from where it stopped.
        const ssize_t sent = ::send(fd_, next, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        next += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return size == 0;
}

bool HostilePeer::sendPayload(std::size_t size) {
    std::vector<std::uint8_t> pixels(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The cast keeps the low 8 bits: 3, 10, 17 and so on up to 255 at i = 36, then 262 wraps
        // to 6.
        pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return send(pixels.data(), pixels.size());
}

std::optional<RawRecord> HostilePeer::readRecord(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fd_ >= 0 && pending_.size() < RawRecord::size) {
        pollfd entry{fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, millisLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        std::uint8_t buffer[RawRecord::size];
        // Asks only for what the record still lacks, so no byte of the next one is taken: with 20
        // bytes pending it reads at most 12.
        const ssize_t got = ::recv(fd_, buffer, RawRecord::size - pending_.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        pending_.insert(pending_.end(), buffer, buffer + got);
    }
    if (pending_.size() < RawRecord::size) {
        return std::nullopt;
    }
    RawRecord record(0);
    // Puts the bytes together as little-endian words, which u32 writes back in the same order. The
    // first word replaces the type 0 given to the constructor.
    for (std::size_t offset = 0; offset < RawRecord::size; offset += 4) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value |= static_cast<std::uint32_t>(pending_[offset + i]) << (8 * i);
        }
        record.u32(offset, value);
    }
    pending_.clear();
    return record;
}

std::optional<RawRecord> HostilePeer::readRecordOfType(std::uint32_t type,
                                                       std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // Each read gets only what remains of the one deadline, so a stream of other records
        // cannot stretch the wait.
        auto record = readRecord(std::chrono::milliseconds(millisLeft(deadline)));
        if (!record || record->u32At(0) == type) {
            return record;
        }
    }
}

bool HostilePeer::closedByReceiver(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fd_ >= 0) {
        pollfd entry{fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, millisLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        std::uint8_t buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return true; // an orderly end or a reset
        }
    }
    // Reached only without a socket: a peer that never connected or was reset counts as closed.
    return true;
}

void HostilePeer::finishSending() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_WR);
    }
}

void HostilePeer::reset() {
    if (fd_ >= 0) {
        // Lingering switched on with a time of 0 makes close drop unsent data and send a reset.
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd_);
        // Keeps the destructor from closing the same number again, which might by then belong to
        // another file.
        fd_ = -1;
    }
}

} // namespace orvane::reliability
