#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

struct pw_loop;
struct pw_buffer;
struct spa_source;

namespace orvane::sender::pipewire {

// Where frames, released on any thread, give their PipeWire buffers back: the buffers wait here
// and the stream's loop is woken to queue them to the compositor again. Once the stream is gone, returns
// are dropped.
class BufferReturns {
public:
    struct Returned {
        pw_buffer* buffer = nullptr;
        std::uint64_t serial = 0; // which buffer it was, since addresses are reused
    };

    // On the loop's thread: `event` is signalled whenever a buffer comes back.
    BufferReturns(pw_loop* loop, spa_source* event);

    // Any thread.
    void giveBack(pw_buffer* buffer, std::uint64_t serial);
    // On the loop's thread: the buffers given back since the last call.
    void take(std::vector<Returned>& into);
    // On the loop's thread, before the event source is destroyed.
    void close();

private:
    std::mutex mutex_;
    pw_loop* loop_;
    spa_source* event_;
    bool open_ = true;
    std::vector<Returned> returned_;
};

} // namespace orvane::sender::pipewire
