#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace orvane::platform {
class WakeDescriptor;
}

namespace orvane::tools {

// Turns signals into a call on the main thread (through a wake descriptor watched by the event
// loop): SIGINT and SIGTERM, so that a command can end cleanly and still print its summary, or
// the signals given. One watcher per signal at a time.
class SignalWatcher {
public:
    explicit SignalWatcher(std::function<void()> onSignal);
    SignalWatcher(std::vector<int> signalNumbers, std::function<void()> onSignal);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    std::function<void()> onSignal_;
    std::unique_ptr<platform::WakeDescriptor> wake_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<std::pair<int, struct sigaction>> previous_;
};

} // namespace orvane::tools
