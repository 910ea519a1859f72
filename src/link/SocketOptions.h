#pragma once

#include <cstdint>

namespace orvane::link {

// The socket settings shared by connected, accepted and listening sockets.
class SocketOptions {
public:
    static constexpr int bufferBytes = 4 * 1024 * 1024;

    // No delay, 4 MiB buffers, keep-alive after 2 s idle with 3 probes 1 s apart, and
    // unacknowledged data dropping the connection after 3 s. Failures are ignored.
    // (SIGPIPE is suppressed per call with MSG_NOSIGNAL instead of a socket option.)
    static void applyToStream(int fd);
    // Restricts the socket to one interface. Returns 0 or the errno of the failure.
    static int bindToInterface(int fd, std::uint32_t interfaceIndex);
};

} // namespace orvane::link
