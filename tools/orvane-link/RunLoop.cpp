#include "RunLoop.h"

#include "ToolApplication.h"

#include <QCoreApplication>

namespace orvane::tools {

using namespace std::chrono_literals;

RunLoop::RunLoop(bool gui) {
    ToolApplication::ensure(gui);
}

RunLoop::~RunLoop() = default;

void RunLoop::everySecond(std::function<void()> tick) {
    tick_.startRepeating(1s, std::move(tick));
}

void RunLoop::stopTicking() {
    tick_.stop();
}

void RunLoop::after(std::chrono::milliseconds delay, std::function<void()> action) {
    after_.startOnce(delay, std::move(action));
}

void RunLoop::when(std::function<bool()> condition, std::chrono::milliseconds limit,
                   std::function<void()> done) {
    if (condition()) {
        done();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    poll_.startRepeating(10ms, [this, condition = std::move(condition), done = std::move(done), deadline] {
        if (condition() || std::chrono::steady_clock::now() >= deadline) {
            poll_.stop();
            done();
        }
    });
}

void RunLoop::onSignal(std::function<void()> action) {
    signals_ = std::make_unique<SignalWatcher>(std::move(action));
}

int RunLoop::exec() {
    return QCoreApplication::exec();
}

void RunLoop::exit(int code) {
    QCoreApplication::exit(code);
}

} // namespace orvane::tools
