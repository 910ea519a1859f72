#pragma once

#include "platform/qt/Resumption.h"
#include "platform/qt/Task.h"
#include "platform/qt/TaskHandle.h"

#include <QObject>
#include <QPointer>
#include <functional>

namespace orvane::platform {

// The main thread runs Qt's event loop (QCoreApplication or QApplication). Sessions, the
// application model, timers and the user interface live there; work from other threads reaches
// them through post, and asynchronous steps run as Tasks started here.
//
// Everything in this toolkit:
//   MainThread::post     run a function on the main thread later, dropped if its context is gone
//   Timer                one-shot and repeating timers owned by their user (platform/qt/Timer.h)
//   Task<T>              a coroutine on the main thread (platform/qt/Task.h)
//   MainThread::start    start a root Task owned by a context object; returns a TaskHandle
//   CancellationToken    explicit cancellation, checked by the task after every co_await
//   Sleep                co_await Sleep(token, 1s) -> false if cancelled (ends early)
//   BlockingCall         co_await BlockingCall(token, fn) -> fn's result, run on a worker thread
//   OneShot<T>           a value delivered once from any thread, awaited with a token
class MainThread {
public:
    // True on the thread that owns the application object.
    static bool isCurrent();

    // Runs action on context's thread (the main thread) on a later turn of the event loop,
    // unless context has been destroyed by then. Safe from any thread as long as context
    // cannot be destroyed during this call; otherwise use the QPointer form.
    static void post(QObject* context, std::function<void()> action);

    // From any thread: context is a QPointer made on the main thread (copying it is safe
    // anywhere); action runs on the main thread later unless the object is gone by then.
    template <class T> static void post(const QPointer<T>& context, std::function<void()> action) {
        Resumption::postToMainThread([context, action = std::move(action)] {
            if (!context.isNull()) {
                action();
            }
        });
    }

    // Main thread. Starts task on the next turn of the event loop as a root task owned by
    // context (which must not be null). The task runs until it returns; when context is
    // destroyed first, the task's frame (and every frame it awaits) is destroyed where it is
    // suspended and none of its code runs again. Destructors of the frame's locals then run
    // during context's destruction, after the derived class's members are gone: locals must
    // not refer to context in their destructors. An exception that leaves the task is logged
    // in the "app" category. Do not destroy context from inside one of its own tasks (use
    // deleteLater).
    static TaskHandle start(QObject* context, Task<void> task);
};

} // namespace orvane::platform
