#pragma once

#include "platform/qt/CancellationToken.h"
#include "platform/qt/Resumption.h"

#include <chrono>
#include <coroutine>
#include <memory>

class QTimer;

namespace orvane::platform {

// co_await Sleep(token, 1s) suspends the task on the main thread for the duration, or less:
// cancelling the token ends the sleep on the next turn of the event loop. The result is true
// when the task may go on (the token is not cancelled), false when it has been cancelled; an
// already cancelled token returns false without suspending.
class [[nodiscard]] Sleep {
public:
    Sleep(CancellationToken token, std::chrono::milliseconds duration);
    ~Sleep();
    Sleep(const Sleep&) = delete;
    Sleep& operator=(const Sleep&) = delete;

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume() const noexcept;

private:
    CancellationToken token_;
    std::chrono::milliseconds duration_;
    Resumption resumption_;
    std::unique_ptr<QTimer> timer_;
    CancellationToken::Registration cancelled_;
};

} // namespace orvane::platform
