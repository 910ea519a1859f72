#pragma once

#include "link/ByteStream.h"
#include "link/SocketAddress.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/time.h>

namespace orvane::link {

// A connected TCP socket as a ByteStream. Reads take no lock (one reading thread per stream);
// writes are serialised so that gather lists never interleave; close may come from any thread.
class TCPStream : public ByteStream {
public:
    // Connects within timeoutSeconds, bound to the interface when interfaceIndex is not 0.
    // Throws TransportError; the socket is closed on every failure.
    static std::shared_ptr<TCPStream> connect(const SocketAddress& address, std::uint32_t interfaceIndex,
                                              double timeoutSeconds);
    // Takes ownership of a connected socket and applies the stream's socket options.
    static std::shared_ptr<TCPStream> adopt(int fd, std::string peerDescription);

    ~TCPStream() override;
    TCPStream(const TCPStream&) = delete;
    TCPStream& operator=(const TCPStream&) = delete;

    const std::string& peerDescription() const override { return peerDescription_; }
    void read(void* into, std::ptrdiff_t count) override;
    void write(std::span<const GatherBuffer> buffers) override;
    void close() override;
    // TCP_NOTSENT_LOWAT for the wait only, then back to the system's default, so that the writes
    // themselves are not held to it.
    void waitUntilUnsentBelow(std::size_t bytes) override;

    // Arms the receive time-out (SO_RCVTIMEO): a read fails with "Connection timed out" when no
    // byte arrives for that long. None or 0 disarms it. Failures are ignored.
    void setReadTimeout(std::optional<double> seconds);
    // Arms a deadline `seconds` from now: every read until it is cleared fails with "Connection
    // timed out" once that moment has passed, however its bytes trickle in (each receive gets
    // only the time left). None or 0 clears it. For an exchange that must end in bounded time,
    // such as the hello.
    void setReadDeadline(std::optional<double> seconds);

    bool isClosed() const;
    // The socket, for inspecting or tuning it; it stays owned by the stream.
    int nativeHandle() const { return fd_; }

private:
    TCPStream(int fd, std::string peerDescription);

    const int fd_;
    const std::string peerDescription_;
    std::mutex writeLock_;
    mutable std::mutex closedLock_;
    bool closed_ = false;
    // Steady-clock nanoseconds of the read deadline, 0 for none; the reading thread's own.
    std::atomic<std::int64_t> readDeadline_{0};
    timeval readTimeout_{}; // the plain time-out, guarded by closedLock_
};

} // namespace orvane::link
