#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvane::platform {

// The sleep of a blocking task that another thread may cancel: sleep() returns after its
// duration, or throws CancellationError as soon as cancel() has been called (also when it was
// called before). Platforms take one so that their bounded polling ends at once on cancellation.
class TaskCancellation {
public:
    void sleep(std::chrono::nanoseconds duration) const;
    // A platform's sleep for a task: as sleep(duration), but first CancellationError when
    // `platform` (the platform's own cancellation, which ends its waits at shutdown; may be null)
    // has been cancelled.
    void sleep(std::chrono::nanoseconds duration, const TaskCancellation* platform) const;
    void cancel();
    bool cancelled() const;

    // Never cancelled: for callers that have no task to cancel them.
    static const TaskCancellation& none();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool cancelled_ = false;
};

} // namespace orvane::platform
