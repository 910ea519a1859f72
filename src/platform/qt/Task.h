#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvane::platform {

template <class T = void> class Task;

namespace detail {

// The outermost task of a chain tells its owner (MainThread::start) when it has finished.
class TaskRootListener {
public:
    virtual void taskFinished(std::exception_ptr error) noexcept = 0;

protected:
    ~TaskRootListener() = default;
};

class TaskPromiseBase {
public:
    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
            TaskPromiseBase& promise = handle.promise();
            if (promise.continuation_) {
                return promise.continuation_;
            }
            if (auto* root = promise.root_) {
                // May destroy this frame (and so this awaiter): touch nothing afterwards.
                root->taskFinished(promise.error_);
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

    void unhandled_exception() noexcept { error_ = std::current_exception(); }

    std::coroutine_handle<> continuation_;
    TaskRootListener* root_ = nullptr;
    std::exception_ptr error_;
};

template <class T> class TaskPromise : public TaskPromiseBase {
public:
    Task<T> get_return_object() noexcept;
    template <class U> void return_value(U&& value) { value_.emplace(std::forward<U>(value)); }
    T take() {
        if (error_) {
            std::rethrow_exception(error_);
        }
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
};

template <> class TaskPromise<void> : public TaskPromiseBase {
public:
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }
};

} // namespace detail

// A coroutine that runs on the main thread: an asynchronous step of a session.
//
// A Task is lazy: its body starts when it is awaited by another Task (co_await child(token)),
// or when MainThread::start hands it to the event loop as a root task owned by a context object.
// The awaiting task gets the child's co_return value, or its exception rethrown.
//
// Write task bodies as free or member functions that take their arguments by value; never as
// capturing lambdas (the lambda and its captures may be gone before the body resumes). Never
// write a capturing lambda inside a co_await expression either: g++ 12 destroys it twice;
// name it in a local first. Suspend
// only on the toolkit's awaiters (Sleep, BlockingCall, OneShot::wait, another Task), which
// resume on the main thread and take a CancellationToken: check it after every co_await.
template <class T> class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;

    Task(Task&& other) noexcept
        : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation_ = awaiting;
        return handle_;
    }
    T await_resume() { return handle_.promise().take(); }

private:
    friend class detail::TaskPromise<T>;
    friend class MainThread;
    explicit Task(std::coroutine_handle<promise_type> handle) noexcept
        : handle_(handle) {}
    void reset() noexcept {
        if (handle_) {
            std::exchange(handle_, {}).destroy();
        }
    }

    std::coroutine_handle<promise_type> handle_;
};

template <class T> Task<T> detail::TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> detail::TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

} // namespace orvane::platform
