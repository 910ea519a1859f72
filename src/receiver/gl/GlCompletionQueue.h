#pragma once

#include "receiver/gl/EglDisplay.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace orvane::receiver::gl {

// Tells when the GPU has finished the commands issued so far, the way command-buffer completion
// and drawable presentation are reported: on a thread of its own ("Orvane.gpu"), which waits on
// EGL fences and so needs no context of its own.
class GlCompletionQueue {
public:
    explicit GlCompletionQueue(std::shared_ptr<EglDisplay> display);
    // Stops the thread; handlers still waiting are dropped without being called.
    ~GlCompletionQueue();
    GlCompletionQueue(const GlCompletionQueue&) = delete;
    GlCompletionQueue& operator=(const GlCompletionQueue&) = delete;

    // With a context current on the calling thread: fences the commands issued so far, flushes,
    // and calls handler with the host time at which they were seen finished, but not before
    // notBefore (host time; 0 for as soon as done). Returns false, calling nothing, when EGL
    // refused the fence.
    bool afterCommands(std::function<void(std::uint64_t finishedTime)> handler, std::uint64_t notBefore = 0);

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace orvane::receiver::gl
