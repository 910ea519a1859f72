#pragma once

#include "platform/CancellationError.h"
#include "platform/TaskCancellation.h"

#include <chrono>
#include <functional>
#include <vector>

namespace orvane::fakes {

// A fake platform's sleep: recorded instead of slept, then onSleep (where the test cancels or
// changes what the next look sees), then the end by cancellation if the caller was cancelled.
inline void recordSleep(std::vector<std::chrono::milliseconds>& sleeps, const std::function<void()>& onSleep,
                        std::chrono::milliseconds duration, const platform::TaskCancellation& cancellation) {
    sleeps.push_back(duration);
    if (onSleep) {
        onSleep();
    }
    if (cancellation.cancelled()) {
        throw platform::CancellationError();
    }
}

} // namespace orvane::fakes
