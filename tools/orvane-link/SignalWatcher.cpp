#include "SignalWatcher.h"

#include "platform/WakeDescriptor.h"

#include <QSocketNotifier>
#include <atomic>
#include <csignal>

namespace orvane::tools {

namespace {

std::atomic<platform::WakeDescriptor*> signalWake{nullptr};
struct sigaction previousInt {};
struct sigaction previousTerm {};

extern "C" void onSignalHandler(int) {
    if (platform::WakeDescriptor* wake = signalWake.load()) {
        wake->wake();
    }
}

} // namespace

SignalWatcher::SignalWatcher(std::function<void()> onSignal)
    : onSignal_(std::move(onSignal))
    , wake_(std::make_unique<platform::WakeDescriptor>()) {
    signalWake = wake_.get();
    notifier_ = std::make_unique<QSocketNotifier>(wake_->fd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        wake_->drain();
        if (onSignal_) {
            onSignal_();
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
}

SignalWatcher::~SignalWatcher() {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    signalWake = nullptr;
    notifier_.reset();
}

} // namespace orvane::tools
