/*
 * Serves a single loopback connection on a thread of its own: it accepts, reads the hello, sends
 * its scripted answer and, unless it has stopped reading, watches for the sender's close. The
 * times of accept and close go through lock_ to heldFor, which waits on changed_. Each wait of the
 * thread also polls a wake pipe, which the destructor writes to before it joins.
 */
#include "HostileReceiver.h"

#include "RawRecord.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::reliability {

namespace {

// Waits for input on fd or on the wake pipe; true when fd has some.
bool readable(int fd, int wake, int millis) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (true) {
        const int ready = ::poll(entries, 2, millis);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // The wake wins over input on fd, and its byte is never read, so every later wait ends at
        // once too. Any event on fd counts, hang-ups and errors included; the recv that follows
        // tells them apart.
        return ready > 0 && (entries[1].revents & POLLIN) == 0 && entries[0].revents != 0;
    }
}

RawRecord helloReply() {
    RawRecord reply(2);
    reply.text(4, "ORVN").u32(8, 2);
    return reply;
}

} // namespace

HostileReceiver::HostileReceiver(Behaviour behaviour, std::size_t partBytes)
    : behaviour_(behaviour)
    , partBytes_(partBytes) {
    // On this and each later failure the constructor returns with an empty address and no thread.
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        return;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        return;
    }
    // Set on the listener before it listens, because accepted connections inherit the buffer size
    // and the window is agreed during the handshake.
    if (behaviour_ == Behaviour::stopReading) {
        // A small window, so that the sender's writes stall soon after it stops being read.
        const int small = 16 * 1024;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    // The port stays 0, so the system picks a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    address_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // Started last, so that serve finds the descriptors it uses already set.
    thread_ = std::thread([this] { serve(); });
}

HostileReceiver::~HostileReceiver() {
    if (wake_[1] >= 0) {
        const char one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &one, 1);
    }
    // Joined before the descriptors are closed, because serve may still be polling them.
    if (thread_.joinable()) {
        thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::optional<HostileReceiver::Clock::duration> HostileReceiver::heldFor(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    // The predicate also covers a close recorded before this call, which needs no notification any
    // more.
    if (!changed_.wait_for(guard, timeout, [this] { return closed_.has_value(); }) || !accepted_) {
        return std::nullopt;
    }
    return *closed_ - *accepted_;
}

bool HostileReceiver::senderClosedWithin(int fd, std::chrono::milliseconds timeout, bool reading) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Time left is cut to whole milliseconds, so less than one counts as none. A negative
        // value must not reach poll, where it would mean waiting without limit.
        if (left.count() <= 0 || !readable(fd, wake_[0], static_cast<int>(left.count()))) {
            return false;
        }
        char buffer[256];
        const ssize_t got = reading ? ::recv(fd, buffer, sizeof buffer, 0) : 0;
        // Data from the sender is dropped and the wait goes on; 0 is an orderly end and a negative
        // result, such as a reset, counts as a close too.
        if (got <= 0) {
            std::lock_guard guard(lock_);
            closed_ = Clock::now();
            changed_.notify_all();
            return true;
        }
    }
}

void HostileReceiver::serve() {
    if (!readable(listener_, wake_[0], -1)) {
        return;
    }
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    {
        std::lock_guard guard(lock_);
        accepted_ = Clock::now();
    }
    std::size_t helloBytes = 0;
    char hello[RawRecord::size];
    // The hello may come in pieces. If the sender ends early or the wake comes, the loop just
    // stops and the reply is still tried.
    while (helloBytes < sizeof hello && readable(fd, wake_[0], -1)) {
        const ssize_t got = ::recv(fd, hello + helloBytes, sizeof hello - helloBytes, 0);
        if (got <= 0) {
            break;
        }
        helloBytes += static_cast<std::size_t>(got);
    }
    const RawRecord reply = helloReply();
    const auto* bytes = reply.bytes().data();
    switch (behaviour_) {
    case Behaviour::answerPartly:
        ::send(fd, bytes, partBytes_, MSG_NOSIGNAL);
        senderClosedWithin(fd, std::chrono::minutes(1), true);
        break;
    case Behaviour::trickle:
        // Sends bytes 0 to 30 of the 32, each after a wait of up to a second that also looks for
        // the close, so about 31 seconds in all. After a wake the waits return at once and the
        // loop runs out quickly.
        for (std::size_t i = 0; i + 1 < RawRecord::size; ++i) {
            if (senderClosedWithin(fd, std::chrono::seconds(1), true)) {
                break;
            }
            ::send(fd, bytes + i, 1, MSG_NOSIGNAL);
        }
        senderClosedWithin(fd, std::chrono::minutes(1), true);
        break;
    case Behaviour::stopReading:
        ::send(fd, bytes, RawRecord::size, MSG_NOSIGNAL);
        // Only the wake ends this: nothing is read, so the sender's end cannot be seen.
        readable(wake_[0], wake_[0], -1);
        break;
    }
    ::close(fd);
}

} // namespace orvane::reliability
