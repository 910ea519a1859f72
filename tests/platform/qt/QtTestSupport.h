#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace orvane::testing {

// The process's application object, made on first use on the calling (main) thread.
inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "orvane-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until condition holds or the time is up; returns the condition.
inline bool runUntil(const std::function<bool()>& condition,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    application();
    QDeadlineTimer deadline(limit);
    QTimer tick; // wakes the loop now and then to look at the condition and the clock
    tick.start(5);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for the given time.
inline void runFor(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration);
    runUntil([&] { return deadline.hasExpired(); }, duration + std::chrono::seconds(1));
}

} // namespace orvane::testing
