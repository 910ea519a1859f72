#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class QTimer;

namespace orvane::platform {

// A main-thread timer owned by its user: make it a member, and it stops when its owner goes.
// Precise timing (a one-second statistics tick stays one second). The action runs on the main
// thread from the event loop; it may stop or restart its own timer.
class Timer {
public:
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // (Re)starts the timer: action runs once, delay from now.
    void startOnce(std::chrono::milliseconds delay, std::function<void()> action);
    // (Re)starts the timer: action runs every interval from now until stop().
    void startRepeating(std::chrono::milliseconds interval, std::function<void()> action);
    void stop();
    bool isActive() const;

    // Runs action once on the main thread after delay, unless context has been destroyed by
    // then. Main thread.
    static void once(QObject* context, std::chrono::milliseconds delay, std::function<void()> action);

private:
    void start(std::chrono::milliseconds interval, bool singleShot, std::function<void()> action);
    std::unique_ptr<QTimer> timer_;
    std::function<void()> action_;
};

} // namespace orvane::platform
