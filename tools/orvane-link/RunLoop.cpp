/*
 * Drives one command on Qt's event loop, with timers for the tick, the time limit and the polling.
 * A signal, the time limit and the command itself all lead to end() by default, which lets the
 * first call through and then runs the stored ending, or exits directly if there is none.
 */
#include "RunLoop.h"

#include "ToolApplication.h"

#include <QCoreApplication>
#include <utility>

namespace orvane::tools {

using namespace std::chrono_literals;

RunLoop::RunLoop(bool gui) {
    ToolApplication::ensure(gui);
    onSignal_ = [this] { end(0); };
    // The watcher calls through onSignal_ instead of holding the action, so onSignal() can replace
    // it later without a new watcher.
    signals_ = std::make_unique<SignalWatcher>([this] { onSignal_(); });
}

RunLoop::~RunLoop() = default;

void RunLoop::everySecond(std::function<void()> tick) {
    tick_.startRepeating(1s, std::move(tick));
}

void RunLoop::onEnd(std::function<void(int status)> ending) {
    ending_ = std::move(ending);
}

void RunLoop::end(int status) {
    // The flag is set before the ending runs, so an ending that leads back here returns at once.
    if (std::exchange(ended_, true)) {
        return;
    }
    tick_.stop();
    after_.stop();
    if (ending_) {
        ending_(status);
    } else {
        exit(status);
    }
}

void RunLoop::endAfter(std::optional<double> seconds) {
    if (seconds) {
        // Fractions of a millisecond are cut off: 1.5 seconds gives 1500 ms, 0.0105 gives 10 ms.
        after_.startOnce(std::chrono::milliseconds(static_cast<long long>(*seconds * 1000)),
                         [this] { end(0); });
    }
}

void RunLoop::when(std::function<bool()> condition, std::chrono::milliseconds limit,
                   std::function<void()> done) {
    // When the condition already holds, done runs inside this call, before when() returns.
    if (condition()) {
        done();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    poll_.startRepeating(10ms, [this, condition = std::move(condition), done = std::move(done), deadline] {
        // done also runs when the time is up and is not told which case it was; a caller that
        // cares must test the condition again.
        if (condition() || std::chrono::steady_clock::now() >= deadline) {
            poll_.stop();
            done();
        }
    });
}

void RunLoop::onSignal(std::function<void()> action) {
    onSignal_ = std::move(action);
}

int RunLoop::exec() {
    return QCoreApplication::exec();
}

void RunLoop::exit(int code) {
    QCoreApplication::exit(code);
}

} // namespace orvane::tools
