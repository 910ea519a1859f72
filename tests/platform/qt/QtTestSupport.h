#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace orvane::testing {

// The process's application object: the current one, or one made here on the calling (main)
// thread and kept to the end (another test may have made and destroyed its own before).
inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "orvane-tests";
    static char* argv[] = {name, nullptr};
    if (auto* current = QCoreApplication::instance()) {
        return *current;
    }
    return *new QCoreApplication(argc, argv);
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
