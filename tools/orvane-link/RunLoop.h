#pragma once

#include "SignalWatcher.h"
#include "platform/qt/Timer.h"

#include <chrono>
#include <functional>
#include <memory>

namespace orvane::tools {

// The main thread's event loop of one command, with its one-second tick, its end after a time
// and its end on SIGINT or SIGTERM.
class RunLoop {
public:
    explicit RunLoop(bool gui);
    ~RunLoop();

    void everySecond(std::function<void()> tick);
    void stopTicking();
    void after(std::chrono::milliseconds delay, std::function<void()> action);
    // Polls condition every 10 ms until it holds or the time is up, then calls done.
    void when(std::function<bool()> condition, std::chrono::milliseconds limit, std::function<void()> done);
    void onSignal(std::function<void()> action);

    int exec();
    void exit(int code);

private:
    platform::Timer tick_;
    platform::Timer after_;
    platform::Timer poll_;
    std::unique_ptr<SignalWatcher> signals_;
};

} // namespace orvane::tools
