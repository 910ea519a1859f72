/*
 * Runs coroutine tasks whose frames are owned through a child of a context QObject. start moves
 * the frame handle out of the Task into a TaskRoot and queues begin. The frame is destroyed in
 * taskFinished once it has ended, or in the TaskRoot destructor when the context goes first. Both
 * clear the running flag shared with the returned TaskHandle.
 */
#include "platform/qt/MainThread.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QThread>
#include <cassert>
#include <string>

namespace orvane::platform {

namespace {

// Owns one root task's frame as a child of the task's context object, so that destroying the
// context destroys the suspended frame.
class TaskRoot final : public QObject, public detail::TaskRootListener {
public:
    TaskRoot(QObject* context, std::coroutine_handle<detail::TaskPromise<void>> handle,
             std::shared_ptr<bool> running)
        : QObject(context)
        , handle_(handle)
        , running_(std::move(running)) {
        // Gives the promise a pointer back to this object, so the frame must not outlive it; the
        // destructor sees to that.
        handle_.promise().root_ = this;
    }

    ~TaskRoot() override {
        *running_ = false;
        // Null once taskFinished has run, which keeps an ended frame from being destroyed a second
        // time.
        if (handle_) {
            std::exchange(handle_, {}).destroy();
        }
    }

    void begin() {
        if (handle_) {
            handle_.resume();
        }
    }

    void taskFinished(std::exception_ptr error) noexcept override {
        if (error) {
            // Rethrowing is the way to read what the exception_ptr holds. The function is
            // noexcept, so an exception that escaped from here would terminate the program.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& exception) {
                Log::error(LogCategory::app,
                           std::string("A main-thread task ended with an exception: ") + exception.what());
            } catch (...) {
                Log::error(LogCategory::app, "A main-thread task ended with an exception");
            }
        }
        *running_ = false;
        // The frame is suspended at its end: destroying it here is allowed.
        std::exchange(handle_, {}).destroy();
        // Deferred because this member function is still running on the object.
        deleteLater();
    }

private:
    std::coroutine_handle<detail::TaskPromise<void>> handle_;
    std::shared_ptr<bool> running_;
};

} // namespace

bool MainThread::isCurrent() {
    auto* application = QCoreApplication::instance();
    // Without an application object no thread counts as the main one.
    return application != nullptr && QThread::currentThread() == application->thread();
}

void MainThread::post(QObject* context, std::function<void()> action) {
    QMetaObject::invokeMethod(context, std::move(action), Qt::QueuedConnection);
}

TaskHandle MainThread::start(QObject* context, Task<void> task) {
    assert(context != nullptr && isCurrent());
    auto running = std::make_shared<bool>(true);
    auto* root = new TaskRoot(context, std::exchange(task.handle_, {}), running);
    // root is also the receiver, so Qt drops the queued call if the context, and root with it, is
    // destroyed first; the raw pointer is then never used.
    QMetaObject::invokeMethod(
        root, [root] { root->begin(); }, Qt::QueuedConnection);
    return TaskHandle(running);
}

} // namespace orvane::platform
