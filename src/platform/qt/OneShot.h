#pragma once

#include "platform/qt/CancellationToken.h"
#include "platform/qt/Resumption.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane::platform {

// A value that arrives once, from any thread, and that a main-thread task awaits: a connection's
// close signal, the answer of a callback API. Copies share the same slot. The first deliver
// wins; later ones are dropped.
//
// co_await closed.wait(token) gives the value (a copy; T must be copyable), at once if it has
// already arrived, or std::nullopt when the token is cancelled first (the wait then ends on the
// next turn of the event loop). One task waits at a time.
template <class T> class OneShot {
    struct State;

public:
    OneShot()
        : state_(std::make_shared<State>()) {}

    // Any thread. Returns whether this call delivered the value.
    bool deliver(T value) const {
        std::function<void()> wake;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value) {
                return false;
            }
            state_->value.emplace(std::move(value));
            wake = std::exchange(state_->wake, {});
        }
        if (wake) {
            wake();
        }
        return true;
    }

    bool isDelivered() const {
        std::lock_guard lock(state_->mutex);
        return state_->value.has_value();
    }

    class [[nodiscard]] Wait {
    public:
        Wait(std::shared_ptr<State> state, CancellationToken token)
            : state_(std::move(state))
            , token_(std::move(token)) {}
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;
        ~Wait() { forget(); }

        bool await_ready() const {
            std::lock_guard lock(state_->mutex);
            return state_->value.has_value() || token_.isCancelled();
        }
        bool await_suspend(std::coroutine_handle<> handle) {
            resumption_.arm(handle);
            auto wake = resumption_.waker();
            {
                std::lock_guard lock(state_->mutex);
                if (state_->value) {
                    return false; // arrived meanwhile: go on without suspending
                }
                state_->wake = wake;
                waiting_ = true;
            }
            cancelled_ = token_.onCancel(wake);
            return true;
        }
        std::optional<T> await_resume() {
            forget();
            std::lock_guard lock(state_->mutex);
            return state_->value;
        }

    private:
        void forget() {
            if (waiting_) {
                std::lock_guard lock(state_->mutex);
                state_->wake = {};
                waiting_ = false;
            }
        }
        std::shared_ptr<State> state_;
        CancellationToken token_;
        Resumption resumption_;
        CancellationToken::Registration cancelled_;
        bool waiting_ = false;
    };

    // Main thread.
    Wait wait(CancellationToken token) const { return Wait(state_, std::move(token)); }

private:
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        std::function<void()> wake;
    };
    std::shared_ptr<State> state_;
};

} // namespace orvane::platform
