#include "platform/HostClock.h"

#include "platform/HostTime.h"

#include <chrono>

namespace orvane::platform {

namespace {

// Longest single wait: a deadline further off is reached by waiting again, so that no deadline
// becomes a time point the standard clocks cannot hold.
constexpr std::uint64_t longestWait = 3'600'000'000'000ULL;

class SystemHostClock : public HostClock {
public:
    std::uint64_t now() override { return HostTime::now(); }

    void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   std::uint64_t deadline) override {
        const std::uint64_t start = HostTime::now();
        if (deadline <= start) {
            return;
        }
        const std::uint64_t wait = deadline - start < longestWait ? deadline - start : longestWait;
        condition.wait_for(lock, std::chrono::nanoseconds(static_cast<std::int64_t>(wait)));
    }
};

} // namespace

std::shared_ptr<HostClock> HostClock::system() {
    // Stateless and never destroyed: the handles share no ownership, so nothing runs at exit.
    static SystemHostClock clock;
    return std::shared_ptr<HostClock>(std::shared_ptr<HostClock>(), &clock);
}

} // namespace orvane::platform
