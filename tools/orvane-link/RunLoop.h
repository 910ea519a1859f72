#pragma once

#include "SignalWatcher.h"
#include "platform/qt/Timer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane::tools {

// The main thread's event loop of one command: its one-second tick, and its end, which comes
// once, by the command's own doing, after a time, or on SIGINT or SIGTERM.
class RunLoop {
public:
    // SIGINT and SIGTERM end the run with status 0 unless onSignal says otherwise.
    explicit RunLoop(bool gui);
    ~RunLoop();

    void everySecond(std::function<void()> tick);
    // What ending does: it gets the status and calls exit, at once or once it is done.
    void onEnd(std::function<void(int status)> ending);
    // Ends the run with this status; later calls do nothing. The ticks stop first.
    void end(int status);
    // end(0) after this many seconds, when given.
    void endAfter(std::optional<double> seconds);
    void onSignal(std::function<void()> action);
    // Polls condition every 10 ms until it holds or the time is up, then calls done.
    void when(std::function<bool()> condition, std::chrono::milliseconds limit, std::function<void()> done);

    int exec();
    void exit(int code);

private:
    platform::Timer tick_;
    platform::Timer after_;
    platform::Timer poll_;
    std::function<void(int)> ending_;
    bool ended_ = false;
    std::function<void()> onSignal_;
    std::unique_ptr<SignalWatcher> signals_;
};

} // namespace orvane::tools
