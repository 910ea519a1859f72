#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <functional>

namespace orvane::program::testing {

// The tests' one application object, on the platform the environment names (offscreen here). It
// is never destroyed: as a static it would go at exit after globals of Qt Gui that its input
// devices still use.
inline QApplication& application() {
    static int argc = 1;
    static char name[] = "tests_program";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the event loop until the condition holds (bounded, so that a failing test ends).
inline bool runUntil(const std::function<bool()>& condition, int milliseconds = 10000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return condition();
}

} // namespace orvane::program::testing
