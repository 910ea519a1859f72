#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace orvane::platform {

// Explicit, cooperative cancellation of a main-thread task.
//
// A token is a cheap copyable handle: every copy refers to the same flag. The owner of a task
// keeps one copy and calls cancel(); the task receives another copy by value and checks it
// after every suspension. The toolkit's waits (Sleep, BlockingCall, OneShot::wait) take the
// token and end early, on the next turn of the event loop, once it is cancelled.
//
// cancel() and onCancel() belong to the main thread; isCancelled() may be read from any thread.
class CancellationToken {
public:
    // Keeps an onCancel callback registered for as long as it lives.
    class Registration {
    public:
        Registration() = default;
        ~Registration();
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        friend class CancellationToken;
        struct State;
        Registration(std::weak_ptr<State> state, std::uint64_t id);
        void release();
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    // A new token, not cancelled.
    CancellationToken();

    // Cancels every copy of this token; later calls do nothing. Registered callbacks run
    // synchronously, in registration order, before this returns.
    void cancel() const;
    bool isCancelled() const;

    // Calls action once when the token is cancelled (at once if it already is), unless the
    // returned registration has been destroyed by then.
    [[nodiscard]] Registration onCancel(std::function<void()> action) const;

private:
    std::shared_ptr<Registration::State> state_;
};

} // namespace orvane::platform
