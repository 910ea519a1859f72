/*
 * An awaiter that lets a one-shot timer and the token's cancellation call the same waker, so
 * whichever comes first resumes the coroutine. await_resume reads the token, not which of the two
 * fired: a cancel that lands between the timeout and the resumption still gives false.
 */
#include "platform/qt/Sleep.h"

#include <QTimer>

namespace orvane::platform {

Sleep::Sleep(CancellationToken token, std::chrono::milliseconds duration)
    : token_(std::move(token))
    , duration_(duration) {}

Sleep::~Sleep() = default;

bool Sleep::await_ready() const noexcept {
    return token_.isCancelled();
}

void Sleep::await_suspend(std::coroutine_handle<> handle) {
    resumption_.arm(handle);
    auto wake = resumption_.waker();
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), wake);
    // A negative duration is raised to zero, which ends the sleep on a coming turn of the event
    // loop.
    timer_->start(duration_.count() > 0 ? duration_ : std::chrono::milliseconds(0));
    // The registration is a member, so the action is erased with the awaiter and a long-lived
    // token does not collect one for each finished sleep.
    cancelled_ = token_.onCancel(wake);
}

bool Sleep::await_resume() const noexcept {
    return !token_.isCancelled();
}

} // namespace orvane::platform
