#pragma once

#include "platform/Error.h"

namespace orvane::platform {

// Thrown out of a platform sleep when the task that waits is cancelled; the waiting operation
// ends with it unchanged.
class CancellationError : public platform::Error {
public:
    CancellationError()
        : platform::Error("The operation was cancelled") {}
};

} // namespace orvane::platform
