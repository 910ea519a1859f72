/*
 * Tunes an open TCP socket and can tie it to one network interface. The tuning is best effort, as
 * its helper drops each result, while the interface binding reports its error so that the caller
 * can give up on the socket.
 */
#include "link/SocketOptions.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace orvane::link {

namespace {

void setInt(int fd, int level, int option, int value) {
    (void)setsockopt(fd, level, option, &value, sizeof value);
}

} // namespace

void SocketOptions::applyToStream(int fd) {
    setInt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setInt(fd, SOL_SOCKET, SO_SNDBUF, bufferBytes);
    setInt(fd, SOL_SOCKET, SO_RCVBUF, bufferBytes);
    setInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, 2);
    setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, 1);
    setInt(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
    // This option counts in milliseconds, unlike the keep-alive times above, which are in seconds.
    setInt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, 3000);
}

int SocketOptions::bindToInterface(int fd, std::uint32_t interfaceIndex) {
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(interfaceIndex, name) == nullptr) {
        return errno;
    }
    // The option takes an interface name, so the index is translated first.
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(std::strlen(name))) != 0) {
        return errno;
    }
    return 0;
}

} // namespace orvane::link
