/*
 * A sleep that cancellation can cut short: cancel sets the flag under the mutex and wakes the
 * sleepers, which throw; a sleep begun after that throws without waiting.
 */
#include "sender/TaskCancellation.h"

#include "sender/CancellationError.h"

namespace orvane::sender {

void TaskCancellation::sleep(std::chrono::nanoseconds duration) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, duration, [this] { return cancelled_; })) {
        throw CancellationError();
    }
}

void TaskCancellation::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool TaskCancellation::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

} // namespace orvane::sender
