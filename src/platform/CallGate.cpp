/*
 * Takes the mutex that call holds while running its function, so closing from inside that function
 * would deadlock.
 */
#include "platform/CallGate.h"

namespace orvane::platform {

void CallGate::close() {
    std::lock_guard guard(mutex_);
    open_ = false;
}

} // namespace orvane::platform
