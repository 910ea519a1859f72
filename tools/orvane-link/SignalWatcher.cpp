/*
 * Carries a signal from its handler into the event loop. The handler looks up a descriptor in a
 * process-wide table and wakes it; the notifier on that descriptor then runs the callback, outside
 * signal context. The constructor installs the handler and saves the earlier actions, which the
 * destructor puts back.
 */
#include "SignalWatcher.h"

#include "platform/WakeDescriptor.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <csignal>

namespace orvane::tools {

namespace {

// Per signal number, the descriptor of the watcher that has it.
std::array<std::atomic<platform::WakeDescriptor*>, NSIG> signalWakes{};

extern "C" void onSignalHandler(int signal) {
    if (signal > 0 && signal < NSIG) {
        if (platform::WakeDescriptor* wake = signalWakes[static_cast<std::size_t>(signal)].load()) {
            wake->wake();
        }
    }
}

} // namespace

SignalWatcher::SignalWatcher(std::function<void()> onSignal)
    : SignalWatcher({SIGINT, SIGTERM}, std::move(onSignal)) {}

SignalWatcher::SignalWatcher(std::vector<int> signalNumbers, std::function<void()> onSignal)
    : onSignal_(std::move(onSignal))
    , wake_(std::make_unique<platform::WakeDescriptor>()) {
    notifier_ = std::make_unique<QSocketNotifier>(wake_->fd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        // Drained before the callback, so that a signal arriving while the callback runs wakes the
        // loop again.
        wake_->drain();
        if (onSignal_) {
            onSignal_();
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : signalNumbers) {
        if (signal <= 0 || signal >= NSIG) {
            continue;
        }
        // Stored before sigaction installs the handler, so that a signal arriving at once finds
        // its descriptor.
        signalWakes[static_cast<std::size_t>(signal)] = wake_.get();
        struct sigaction previous {};
        sigaction(signal, &action, &previous);
        previous_.emplace_back(signal, previous);
    }
}

SignalWatcher::~SignalWatcher() {
    for (const auto& [signal, previous] : previous_) {
        sigaction(signal, &previous, nullptr);
        signalWakes[static_cast<std::size_t>(signal)] = nullptr;
    }
    notifier_.reset();
}

} // namespace orvane::tools
