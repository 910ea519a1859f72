#pragma once

#include <coroutine>
#include <functional>
#include <memory>

namespace orvane::platform {

// Building block of the toolkit's awaiters (Sleep, BlockingCall, OneShot): the one suspended
// coroutine of one co_await, resumed later from the main thread's event loop.
//
// Resumption is always deferred to a fresh turn of the event loop, never run inside the call
// that triggers it (a cancel(), a timer's signal, a delivery), so the triggering code finishes
// before the task goes on. Destroying the Resumption (its awaiter, as part of the coroutine frame)
// disarms it: a wake that arrives afterwards resumes nothing.
class Resumption {
public:
    Resumption();
    ~Resumption();
    Resumption(const Resumption&) = delete;
    Resumption& operator=(const Resumption&) = delete;

    // Main thread: the coroutine to resume.
    void arm(std::coroutine_handle<> handle);

    // A copyable function that any thread may call, also after this object is gone: it posts the
    // resumption to the main thread; the first wake resumes, later ones do nothing.
    std::function<void()> waker() const;

    // Posts action to the main thread's event loop (dropped if there is no application object).
    static void postToMainThread(std::function<void()> action);

private:
    struct State {
        std::coroutine_handle<> handle; // touched on the main thread only
    };
    std::shared_ptr<State> state_;
};

} // namespace orvane::platform
