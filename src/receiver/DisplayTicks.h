#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace orvane::receiver {

// The panel's refresh timestamps as the refresh tick source last reported them. Written by the
// tick source's thread and read by the render thread without a lock: last is stored after
// interval (release) and read before it (acquire).
class DisplayTicks {
public:
    static constexpr std::uint64_t staleAfter = 1'000'000'000;

    // timestamp and duration in seconds; ignored unless both are greater than 0.
    void update(double timestamp, double duration);
    // The same in host-time nanoseconds, for sources that count in whole units.
    void updateNanos(std::uint64_t last, std::uint64_t interval);

    // The first refresh at or after target, or none when no refreshes are known or the
    // latest is a second or more before now. Past the end of the range it answers the end.
    std::optional<std::uint64_t> vsync(std::uint64_t target, std::uint64_t now) const;

    std::uint64_t last() const { return last_.load(std::memory_order_acquire); }
    std::uint64_t interval() const { return interval_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> last_{0};
    std::atomic<std::uint64_t> interval_{0};
};

} // namespace orvane::receiver
