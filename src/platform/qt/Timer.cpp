/*
 * Puts one QTimer behind two start forms: both store the action and arm the timer, and a single
 * connection made in the constructor runs whatever action is stored when it fires.
 */
#include "platform/qt/Timer.h"

#include <QTimer>

namespace orvane::platform {

Timer::Timer()
    : timer_(std::make_unique<QTimer>()) {
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
        // A copy, so that the action may restart (and so replace) itself while it runs.
        auto action = action_;
        if (action) {
            action();
        }
    });
}

// Defined here because the header only forward-declares QTimer, and unique_ptr needs the complete
// type to delete it.
Timer::~Timer() = default;

void Timer::startOnce(std::chrono::milliseconds delay, std::function<void()> action) {
    start(delay, true, std::move(action));
}

void Timer::startRepeating(std::chrono::milliseconds interval, std::function<void()> action) {
    start(interval, false, std::move(action));
}

void Timer::start(std::chrono::milliseconds interval, bool singleShot, std::function<void()> action) {
    action_ = std::move(action);
    timer_->setSingleShot(singleShot);
    // A negative interval is raised to 0, so -5 ms fires as soon as the event loop gets to it.
    timer_->start(interval.count() > 0 ? interval : std::chrono::milliseconds(0));
}

void Timer::stop() {
    timer_->stop();
}

bool Timer::isActive() const {
    return timer_->isActive();
}

void Timer::once(QObject* context, std::chrono::milliseconds delay, std::function<void()> action) {
    QTimer::singleShot(delay.count() > 0 ? delay : std::chrono::milliseconds(0), Qt::PreciseTimer, context,
                       std::move(action));
}

} // namespace orvane::platform
