#pragma once

#include "link/ByteStream.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <span>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

namespace orvane::link {

// Turns a gather list into system I/O vectors and pushes them through a gather-write call,
// resuming after partial writes. Separate from the socket so that the resumption can be tested
// against a scripted call.
class GatherWrite {
public:
    // The most vectors one call takes (the kernel's IOV_MAX).
    static constexpr std::size_t maxVectors = 1024;
    // Lists up to this long are converted on the stack.
    static constexpr std::size_t stackVectors = 64;

    // send(vectors, count) behaves like writev: bytes written, or -1 with errno set.
    // Returns 0 once every byte is out, or the errno of the first failing call (EINTR is retried).
    template <typename Send> static int writeAll(std::span<const GatherBuffer> buffers, Send&& send);
};

template <typename Send> int GatherWrite::writeAll(std::span<const GatherBuffer> buffers, Send&& send) {
    std::array<iovec, stackVectors> onStack;
    std::vector<iovec> onHeap;
    iovec* vectors = onStack.data();
    if (buffers.size() > stackVectors) {
        onHeap.resize(std::min(buffers.size(), maxVectors));
        vectors = onHeap.data();
    }
    for (std::size_t start = 0; start < buffers.size(); start += maxVectors) {
        std::size_t chunk = std::min(maxVectors, buffers.size() - start);
        for (std::size_t i = 0; i < chunk; ++i) {
            // writev never writes through iov_base; the cast only fits its declaration.
            vectors[i].iov_base = const_cast<void*>(buffers[start + i].data);
            vectors[i].iov_len = buffers[start + i].size;
        }
        iovec* next = vectors;
        std::size_t left = chunk;
        for (;;) {
            while (left > 0 && next->iov_len == 0) {
                ++next;
                --left;
            }
            if (left == 0) {
                break;
            }
            ssize_t written = send(static_cast<const iovec*>(next), static_cast<int>(left));
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            if (written == 0) {
                // Nothing taken although bytes remain: the connection cannot carry them.
                return EPIPE;
            }
            auto done = static_cast<std::size_t>(written);
            while (left > 0 && done >= next->iov_len) {
                done -= next->iov_len;
                ++next;
                --left;
            }
            if (done > 0) {
                next->iov_base = static_cast<char*>(next->iov_base) + done;
                next->iov_len -= done;
            }
        }
    }
    return 0;
}

} // namespace orvane::link
