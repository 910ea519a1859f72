#pragma once

#include "measurement/ReceiverSnapshot.h"
#include "measurement/RecentLatencies.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace orvane::measurement {

// Running counts of the receiving side, shared by receiver, renderer and session.
// Every operation holds the lock throughout; it is always the innermost lock.
class ReceiverStats {
public:
    // Where the intervals are measured; tests pass a clock of their own.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ReceiverStats(Clock clock = &std::chrono::steady_clock::now);

    void recordReceived(std::int64_t bytes);
    void recordDraw(std::span<const std::uint64_t> receivedTimes, std::uint64_t drawTime);
    void setPacing(double milliseconds);
    void recordPresented(std::uint64_t receivedTime, std::uint64_t glassTime);
    void recordGlass(std::uint64_t captureTime, std::uint64_t glassTime, std::uint64_t refreshInterval);
    void resetLink();
    ReceiverSnapshot snapshot();

private:
    std::mutex lock_;
    ReceiverSnapshot current_;
    std::vector<double> delays_;
    RecentLatencies recent_;
    RecentLatencies recentWaits_;
    double pacing_ = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> lastGlass_;
    Clock clock_;
    std::chrono::steady_clock::time_point since_;
};

} // namespace orvane::measurement
