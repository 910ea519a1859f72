/*
 * Gathers the receiving side's counts and delays and hands them out as one snapshot per interval.
 * The record calls fill two kinds of state under one lock: counts and delays that snapshot()
 * empties, and rings of recent samples that live on across snapshots until resetLink() clears
 * them. A snapshot therefore shows both the closed interval and a steadier recent view.
 */
#include "measurement/ReceiverStats.h"

#include "measurement/Percentile.h"

#include <algorithm>
#include <utility>

namespace orvane::measurement {

namespace {

// Later minus earlier as a signed count, so that a time stamped before its reference
// gives a small negative figure instead of a wrapped huge one.
double signedNanos(std::uint64_t later, std::uint64_t earlier) {
    // The difference is taken in integers first: a double has 53 bits of precision, so converting
    // large times beforehand could lose nanoseconds.
    return static_cast<double>(static_cast<std::int64_t>(later - earlier));
}

std::vector<double> sortedCopy(const RecentLatencies& ring) {
    std::vector<double> values = ring.values();
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace

// clock_ is declared before since_ and so is initialized first, which the call in since_ relies
// on. An empty clock throws here.
ReceiverStats::ReceiverStats(Clock clock)
    : clock_(std::move(clock))
    , since_(clock_()) {}

void ReceiverStats::recordReceived(std::int64_t bytes) {
    std::lock_guard guard(lock_);
    current_.receivedFrames += 1;
    current_.bytes += bytes;
}

void ReceiverStats::recordDraw(std::span<const std::uint64_t> receivedTimes, std::uint64_t drawTime) {
    std::lock_guard guard(lock_);
    current_.draws += 1;
    for (const std::uint64_t received : receivedTimes) {
        recentWaits_.add(signedNanos(drawTime, received) / 1e6);
    }
}

// The pacing is a current setting, not a count: it survives both snapshot() and resetLink().
void ReceiverStats::setPacing(double milliseconds) {
    std::lock_guard guard(lock_);
    pacing_ = milliseconds;
}

void ReceiverStats::recordPresented(std::uint64_t receivedTime, std::uint64_t glassTime) {
    std::lock_guard guard(lock_);
    current_.presentedFrames += 1;
    const double millis = signedNanos(glassTime, receivedTime) / 1e9 * 1000;
    delays_.push_back(millis);
    recent_.add(millis);
}

void ReceiverStats::recordGlass(std::uint64_t captureTime, std::uint64_t glassTime,
                                std::uint64_t refreshInterval) {
    std::lock_guard guard(lock_);
    // The first frame, or one out of order, is not compared but still becomes the reference for
    // the next.
    if (lastGlass_ && captureTime > lastGlass_->first && glassTime >= lastGlass_->second) {
        const std::uint64_t captureGap = captureTime - lastGlass_->first;
        const std::uint64_t glassGap = glassTime - lastGlass_->second;
        // Gaps of three refreshes or more are skipped as pauses. The first test avoids overflow in
        // the product, which would then exceed any 64-bit gap.
        const bool withinThreeRefreshes =
            refreshInterval > UINT64_MAX / 3 || captureGap < 3 * refreshInterval;
        if (withinThreeRefreshes) {
            current_.comparedFrames += 1;
            const std::uint64_t difference =
                glassGap > captureGap ? glassGap - captureGap : captureGap - glassGap;
            // At a refresh of 16 ms, frames captured 16 ms apart but shown 32 ms apart differ by
            // 16, more than 8, and count as uneven.
            if (difference > refreshInterval / 2) {
                current_.unevenFrames += 1;
            }
        }
    }
    lastGlass_ = std::make_pair(captureTime, glassTime);
}

void ReceiverStats::resetLink() {
    std::lock_guard guard(lock_);
    recent_.clear();
    recentWaits_.clear();
    lastGlass_.reset();
}

ReceiverSnapshot ReceiverStats::snapshot() {
    std::lock_guard guard(lock_);
    const auto now = clock_();

    ReceiverSnapshot result = current_;
    result.interval = std::chrono::duration<double>(now - since_).count();

    // Sorting in place is fine because the delays are discarded below.
    std::sort(delays_.begin(), delays_.end());
    result.presentDelayP50 = percentile(delays_, 0.5);
    result.presentDelayP99 = percentile(delays_, 0.99);

    const std::vector<double> recent = sortedCopy(recent_);
    result.recentDelay = percentile(recent, 0.5);
    result.recentDelayP99 = percentile(recent, 0.99);
    result.recentWait = percentile(sortedCopy(recentWaits_), 0.5);
    result.pacing = pacing_;

    current_ = ReceiverSnapshot{};
    delays_.clear();
    since_ = now;
    return result;
}

} // namespace orvane::measurement
