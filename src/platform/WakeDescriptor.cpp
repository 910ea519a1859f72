#include "platform/WakeDescriptor.h"

#include "platform/Error.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvane::platform {

WakeDescriptor::WakeDescriptor()
    : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) {
        throw Error(std::string("Could not make an event descriptor: ") + std::strerror(errno));
    }
}

WakeDescriptor::~WakeDescriptor() {
    ::close(fd_);
}

void WakeDescriptor::wake() noexcept {
    const int saved = errno; // a signal handler must leave errno as it found it
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then the descriptor is readable anyway.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    errno = saved;
}

bool WakeDescriptor::drain() noexcept {
    std::uint64_t count = 0;
    ssize_t got = 0;
    while ((got = ::read(fd_, &count, sizeof count)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof count) && count > 0;
}

std::optional<short> WakeDescriptor::waitFor(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        return std::nullopt;
    }
    if ((fds[1].revents & POLLIN) != 0) {
        return std::nullopt;
    }
    return fds[0].revents;
}

} // namespace orvane::platform
