#pragma once

#include <memory>

namespace orvane::platform {

// Tells whether a root task started by MainThread::start is still running. Cancelling is the
// task's CancellationToken's business; the handle only observes. Main thread only.
class TaskHandle {
public:
    TaskHandle() = default;

    // True from MainThread::start until the task's body has returned (or thrown), or its frame
    // was destroyed together with its context object. A default handle is never running.
    bool isRunning() const { return running_ && *running_; }

private:
    friend class MainThread;
    explicit TaskHandle(std::shared_ptr<const bool> running)
        : running_(std::move(running)) {}
    std::shared_ptr<const bool> running_;
};

} // namespace orvane::platform
