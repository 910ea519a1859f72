/*
 * Folds the seconds and nanoseconds of CLOCK_MONOTONIC into one unsigned count: 2 s and 5 ns read
 * as 2000000005.
 */
#include "platform/HostTime.h"

#include <ctime>

namespace orvane::platform {

std::uint64_t HostTime::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (ts.tv_sec < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

} // namespace orvane::platform
