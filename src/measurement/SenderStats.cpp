/*
 * Gathers the sending side's counts, coverage and latencies and merges them with the receiver's
 * latest reports into one snapshot per interval. The record calls add to the current interval
 * under the lock; snapshot() derives the mean and percentiles, then empties the interval. Recent
 * latencies and the two reports outlast it and go only with resetLink(), so successive snapshots
 * can repeat the same report.
 */
#include "measurement/SenderStats.h"

#include "measurement/Percentile.h"

#include <algorithm>
#include <utility>

namespace orvane::measurement {

namespace {

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The receiver's latest figures, turned into the sender's display fields.
void applyReports(SenderSnapshot& snapshot, const std::optional<link::DisplayReportMessage>& display,
                  const std::optional<link::PaceReportMessage>& pace) {
    if (display) {
        snapshot.displayDelay = display->delayP50Micros / 1000.0;
        snapshot.displayDelayP99 = display->delayP99Micros / 1000.0;
        // Without an interval no rate can be formed and the two rates stay 0, while the delays are
        // still used. With one, 118 frames in 2000 ms give 59 per second.
        if (display->intervalMillis != 0) {
            const double millis = display->intervalMillis;
            snapshot.displayPresentedFPS = display->presentedFrames * 1000.0 / millis;
            snapshot.displayDrawsPerSecond = display->draws * 1000.0 / millis;
        }
        snapshot.displayWait = display->waitP50Micros / 1000.0;
    }
    // A pace report with a zero interval is ignored as a whole, its pacing included.
    if (pace && pace->intervalMillis != 0) {
        const double seconds = pace->intervalMillis / 1000.0;
        snapshot.displayUnevenPerSecond = pace->unevenFrames / seconds;
        snapshot.displayComparedPerSecond = pace->comparedFrames / seconds;
        snapshot.displayPacing = pace->pacingMicros / 1000.0;
    }
}

} // namespace

// since_ calls clock_, so clock_ must stay declared before it in the class.
SenderStats::SenderStats(Clock clock)
    : clock_(std::move(clock))
    , since_(clock_()) {}

void SenderStats::recordCaptured() {
    std::lock_guard guard(lock_);
    current_.capturedFrames += 1;
}

void SenderStats::recordSuperseded() {
    std::lock_guard guard(lock_);
    current_.supersededFrames += 1;
}

void SenderStats::recordSent(std::int64_t bytes, std::int64_t rects, double coverage,
                             std::int64_t pictureBytes) {
    std::lock_guard guard(lock_);
    current_.sentFrames += 1;
    current_.bytes += bytes;
    // Only a negative value stands for the wire size; 0 is added as it is.
    current_.pictureBytes += pictureBytes < 0 ? bytes : pictureBytes;
    current_.rects += rects;
    coverageSum_ += coverage;
    current_.maxCoverage = std::max(current_.maxCoverage, coverage);
    // The threshold lies a little below 1, so a coverage of 0.9995 still counts as a full frame.
    if (coverage >= 0.999) {
        current_.fullFrames += 1;
    }
}

void SenderStats::recordLatency(double seconds) {
    std::lock_guard guard(lock_);
    const double millis = seconds * 1000;
    // Kept twice: latencies_ serves this interval's percentiles and maximum, recent_ the figures
    // that span intervals.
    latencies_.push_back(millis);
    recent_.add(millis);
}

void SenderStats::setDisplayReport(const link::DisplayReportMessage& report) {
    std::lock_guard guard(lock_);
    displayReport_ = report;
    ++displayReports_;
}

// The count is not reset by snapshot() or resetLink(), so a caller can detect a new report by
// comparing two readings.
std::uint64_t SenderStats::displayReportCount() {
    std::lock_guard guard(lock_);
    return displayReports_;
}

void SenderStats::setPaceReport(const link::PaceReportMessage& report) {
    std::lock_guard guard(lock_);
    paceReport_ = report;
}

void SenderStats::resetLink() {
    std::lock_guard guard(lock_);
    recent_.clear();
    displayReport_.reset();
    paceReport_.reset();
}

SenderSnapshot SenderStats::snapshot() {
    std::lock_guard guard(lock_);
    const auto now = clock_();

    SenderSnapshot result = current_;
    result.interval = secondsBetween(since_, now);
    // Coverages of 0.2 and 0.6 over two sent frames give 0.4; with nothing sent the mean is 0 and
    // no division takes place.
    result.meanCoverage =
        current_.sentFrames < 1 ? 0 : coverageSum_ / static_cast<double>(current_.sentFrames);

    // percentile() needs ascending values, and the maximum below is read from the end. For ten
    // samples the 0.99 rank is ⌈9.9⌉ = 10, so P99 equals the maximum.
    std::sort(latencies_.begin(), latencies_.end());
    result.latencyP50 = percentile(latencies_, 0.5);
    result.latencyP99 = percentile(latencies_, 0.99);
    result.latencyMax = latencies_.empty() ? 0 : latencies_.back();

    std::vector<double> recent = recent_.values();
    std::sort(recent.begin(), recent.end());
    result.recentLatency = percentile(recent, 0.5);
    result.recentLatencyP99 = percentile(recent, 0.99);

    applyReports(result, displayReport_, paceReport_);

    current_ = SenderSnapshot{};
    coverageSum_ = 0;
    latencies_.clear();
    // The same clock reading ends this interval and starts the next, so no time is lost or counted
    // twice.
    since_ = now;
    return result;
}

} // namespace orvane::measurement
