#pragma once

#include "platform/qt/CancellationToken.h"
#include "platform/qt/Resumption.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvane::platform {

namespace detail {
// Runs work on a pooled worker thread ("Orvane.worker"), then afterwards on the main thread.
// The pool is Qt's global thread pool, which owns its threads and joins them when the
// application object goes away.
void runOnWorkerThread(std::function<void()> work, std::function<void()> afterOnMainThread);
} // namespace detail

// co_await BlockingCall(token, fn) runs fn (a blocking step: connect, resolve, ...) on a worker
// thread while the task stays suspended and the main thread stays free, then resumes the task
// on the main thread with fn's result: std::optional<R> for a function returning R, or bool for
// a function returning void (true when it ran). An exception thrown by fn is rethrown in the task.
//
// Cancelling the token resumes the task at once with no result (nullopt or false) while fn goes
// on running to its end on the worker; its result is then destroyed, on whichever thread lets go
// of it last. So fn must own everything it touches: capture by value, never references into the
// task's frame. An already cancelled token returns no result and fn never runs.
//
// Name the function before the co_await:
//     auto connect = [address] { return TCPStream::connect(address); };
//     auto stream = co_await BlockingCall(token, std::move(connect));
// g++ 12 destroys a capturing lambda written inside a co_await expression twice (a double
// release of whatever it captured); clang does not, but keep the habit everywhere.
template <class R> class [[nodiscard]] BlockingCall {
public:
    using Result = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;

    template <class F>
    BlockingCall(CancellationToken token, F&& function)
        : token_(std::move(token))
        , function_([fn = std::make_shared<std::decay_t<F>>(std::forward<F>(function))] { return (*fn)(); })
        , outcome_(std::make_shared<Outcome>()) {}
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    bool await_ready() const noexcept { return token_.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle) {
        resumption_.arm(handle);
        auto wake = resumption_.waker();
        detail::runOnWorkerThread(
            [outcome = outcome_, function = std::move(function_)] {
                try {
                    if constexpr (std::is_void_v<R>) {
                        function();
                    } else {
                        outcome->value.emplace(function());
                    }
                } catch (...) {
                    outcome->error = std::current_exception();
                }
            },
            [outcome = outcome_, wake] {
                outcome->arrived = true;
                wake();
            });
        cancelled_ = token_.onCancel(wake);
    }

    Result await_resume() {
        if (!outcome_->arrived) {
            return Result{};
        }
        if (outcome_->error) {
            std::rethrow_exception(outcome_->error);
        }
        if constexpr (std::is_void_v<R>) {
            return true;
        } else {
            return std::move(outcome_->value);
        }
    }

private:
    struct Outcome {
        // Written on the worker before arrived is set on the main thread, read only after that.
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
        std::exception_ptr error;
        bool arrived = false; // main thread
    };

    CancellationToken token_;
    std::function<R()> function_;
    std::shared_ptr<Outcome> outcome_;
    Resumption resumption_;
    CancellationToken::Registration cancelled_;
};

template <class F>
BlockingCall(CancellationToken, F&&) -> BlockingCall<std::invoke_result_t<std::decay_t<F>&>>;

} // namespace orvane::platform
