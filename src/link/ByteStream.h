#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace orvane::link {

// One contiguous piece of a gather write.
struct GatherBuffer {
    const void* data;
    std::size_t size;
};

// A blocking, thread-safe byte stream. Failures are thrown as TransportError.
class ByteStream {
public:
    virtual ~ByteStream() = default;

    // The peer's address as text, or "?". Fixed at creation.
    virtual const std::string& peerDescription() const = 0;
    // Returns only when exactly count bytes are in the buffer (count <= 0 returns at once).
    virtual void read(void* into, std::ptrdiff_t count) = 0;
    // Writes every buffer in order as one operation with respect to other writers.
    virtual void write(std::span<const GatherBuffer> buffers) = 0;
    // Shuts the connection down in both directions; blocked reads and writes fail at once.
    virtual void close() = 0;
    // Blocks until fewer than `bytes` written bytes wait to be sent, or the stream is closed or
    // broken (the next write then fails). A writer that chooses what to write at the last moment
    // calls it first, so that little waits ahead of what it chooses. Streams without a queue of
    // their own return at once.
    virtual void waitUntilUnsentBelow(std::size_t bytes) { (void)bytes; }
};

} // namespace orvane::link
