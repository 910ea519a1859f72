#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace orvane::platform {

// Host time for code that schedules by it: the time now, and waits until a host time. Tests
// pass a clock of their own so that what is due when does not depend on how fast the machine
// runs.
class HostClock {
public:
    virtual ~HostClock() = default;

    // Nanoseconds of the host's monotonic clock (HostTime) or of a stand-in.
    virtual std::uint64_t now() = 0;
    // With lock held on condition's mutex: waits until condition is notified or the host time
    // reaches deadline, whichever comes first. It may also return early, so callers check what
    // they wait for, and the time, again. Any deadline is fine, however far off.
    virtual void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                           std::uint64_t deadline) = 0;

    // The machine's clock (HostTime), shared by everyone who does not pass one.
    static std::shared_ptr<HostClock> system();
};

} // namespace orvane::platform
