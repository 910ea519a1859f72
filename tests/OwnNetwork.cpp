#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// For the tests whose program listens on the fixed port 47520 of the loopback addresses. That
// port lies in the kernel's range for ephemeral ports, so a connection of any other test running
// at the same time may hold it for a moment and the listen fails. Linked into such a test binary,
// this puts the process, before main and its threads, into a network namespace of its own with
// only the loopback interface up; its child processes (the program, its X servers) inherit it.
// Where no namespace can be made (no privilege for it), the tests run as they are and the
// fixed-port tests' ctest resource lock is what keeps them apart.
namespace {

bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

const bool ownNetwork = [] { return ::unshare(CLONE_NEWNET) == 0 && loopbackUp(); }();

} // namespace
