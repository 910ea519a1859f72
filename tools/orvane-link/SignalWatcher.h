#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvane::platform {
class WakeDescriptor;
}

namespace orvane::tools {

// Turns SIGINT and SIGTERM into a call on the main thread (through a wake descriptor watched by
// the event loop), so that a command can end cleanly and still print its summary. One at a time.
class SignalWatcher {
public:
    explicit SignalWatcher(std::function<void()> onSignal);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    std::function<void()> onSignal_;
    std::unique_ptr<platform::WakeDescriptor> wake_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace orvane::tools
