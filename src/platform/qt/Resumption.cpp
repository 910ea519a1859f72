/*
 * Wakes a suspended coroutine through the main thread's event loop. Wakers share the State with
 * the Resumption, and the handle is looked up when the posted action runs, not when the waker is
 * called, so clearing it in the destructor also disarms wakes already queued.
 */
#include "platform/qt/Resumption.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

namespace orvane::platform {

Resumption::Resumption()
    : state_(std::make_shared<State>()) {}

Resumption::~Resumption() {
    state_->handle = {};
}

void Resumption::arm(std::coroutine_handle<> handle) {
    state_->handle = handle;
}

std::function<void()> Resumption::waker() const {
    return [state = state_] {
        postToMainThread([state] {
            // Taken out before resuming, so a second queued wake finds null, for example when a
            // timer and a cancel both fire.
            if (auto handle = std::exchange(state->handle, {})) {
                handle.resume();
            }
        });
    };
}

void Resumption::postToMainThread(std::function<void()> action) {
    auto* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(application, std::move(action), Qt::QueuedConnection);
}

} // namespace orvane::platform
