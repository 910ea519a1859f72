/*
 * A cancellable sleep built on a condition variable: sleepers wait on a flag that cancel() sets
 * under the mutex before waking them all. The flag is never reset, so later sleeps throw at once.
 */
#include "platform/TaskCancellation.h"

#include "platform/CancellationError.h"

namespace orvane::platform {

void TaskCancellation::sleep(std::chrono::nanoseconds duration) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting and after spurious wakeups; false means the full
    // duration passed.
    if (changed_.wait_for(lock, duration, [this] { return cancelled_; })) {
        throw CancellationError();
    }
}

void TaskCancellation::sleep(std::chrono::nanoseconds duration, const TaskCancellation* platform) const {
    if (platform && platform->cancelled()) {
        throw CancellationError();
    }
    sleep(duration);
}

void TaskCancellation::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

const TaskCancellation& TaskCancellation::none() {
    static const TaskCancellation never;
    return never;
}

bool TaskCancellation::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

} // namespace orvane::platform
