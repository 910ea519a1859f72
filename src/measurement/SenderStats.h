#pragma once

#include "link/Messages.h"
#include "measurement/RecentLatencies.h"
#include "measurement/SenderSnapshot.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace orvane::measurement {

// Running counts of the sending side. Every operation holds the lock throughout and calls
// nothing else (but the clock) while holding it, so this lock is always the innermost one.
class SenderStats {
public:
    // Where the intervals are measured; tests pass a clock of their own.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit SenderStats(Clock clock = &std::chrono::steady_clock::now);

    void recordCaptured();
    void recordSuperseded();
    // bytes: what went on the wire; pictureBytes: what the update takes as raw rows (below 0: the same).
    void recordSent(std::int64_t bytes, std::int64_t rects, double coverage, std::int64_t pictureBytes = -1);
    void recordLatency(double seconds);
    void setDisplayReport(const link::DisplayReportMessage& report);
    void setPaceReport(const link::PaceReportMessage& report);
    // Display reports received so far: the receiver sends one a second while it shows the picture.
    std::uint64_t displayReportCount();
    void resetLink();
    // Closes the interval and starts the next one.
    SenderSnapshot snapshot();

private:
    std::mutex lock_;
    SenderSnapshot current_;
    double coverageSum_ = 0;
    std::vector<double> latencies_;
    RecentLatencies recent_;
    std::optional<link::DisplayReportMessage> displayReport_;
    std::uint64_t displayReports_ = 0;
    std::optional<link::PaceReportMessage> paceReport_;
    Clock clock_;
    std::chrono::steady_clock::time_point since_;
};

} // namespace orvane::measurement
