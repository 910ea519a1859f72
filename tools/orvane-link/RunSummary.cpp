/*
 * Keeps a copy of every snapshot it is given and folds the list into one total when asked. Nothing
 * is cached, so a total can be taken at any point and covers what was added until then. Sums,
 * maxima and latest values go straight into the total during the loop, while means collect in
 * Weighted accumulators and are written after it.
 */
#include "RunSummary.h"

#include <algorithm>

namespace orvane::tools {

namespace {

// Sums and weighted means; a weight sum of zero gives 0.
struct Weighted {
    // Adding 10 with weight 1 and 20 with weight 3 gives sum 70 and weight 4, so a mean of 17.5.
    double sum = 0;
    double weight = 0;
    void add(double value, double w) {
        sum += value * w;
        weight += w;
    }
    double mean() const { return weight > 0 ? sum / weight : 0; }
};

} // namespace

void RunSummary::add(const measurement::SenderSnapshot& snapshot) {
    senders_.push_back(snapshot);
}

void RunSummary::add(const measurement::ReceiverSnapshot& snapshot) {
    receivers_.push_back(snapshot);
}

measurement::SenderSnapshot RunSummary::sender() const {
    measurement::SenderSnapshot total;
    Weighted coverage, latency, delay, presented, draws, wait, uneven, compared;
    for (const measurement::SenderSnapshot& s : senders_) {
        total.interval += s.interval;
        // Compares with a snapshot that has only its interval set, which relies on interval being
        // the first member. The interval is added before this test, so idle time still counts in
        // the run's length.
        if (s == measurement::SenderSnapshot{s.interval}) {
            continue; // no data in this interval
        }
        total.capturedFrames += s.capturedFrames;
        total.sentFrames += s.sentFrames;
        total.supersededFrames += s.supersededFrames;
        total.fullFrames += s.fullFrames;
        total.bytes += s.bytes;
        total.rects += s.rects;
        // Weighted by frames, not time: 0.5 over 10 frames and 1.0 over 30 give 35 / 40 = 0.875.
        coverage.add(s.meanCoverage, static_cast<double>(s.sentFrames));
        total.maxCoverage = std::max(total.maxCoverage, s.maxCoverage);
        if (s.latencyMax > 0) {
            // The weight is at least 1, so an interval that has a latency but sent no frames still
            // contributes its median instead of vanishing with weight 0.
            latency.add(s.latencyP50, static_cast<double>(std::max<std::int64_t>(s.sentFrames, 1)));
        }
        total.latencyP99 = std::max(total.latencyP99, s.latencyP99);
        total.latencyMax = std::max(total.latencyMax, s.latencyMax);
        // Both values are taken together, so the pair comes from one interval. A later interval
        // with both at zero leaves the earlier pair in place.
        if (s.recentLatency != 0 || s.recentLatencyP99 != 0) {
            total.recentLatency = s.recentLatency;
            total.recentLatencyP99 = s.recentLatencyP99;
        }
        const bool displayData = s.displayDelay != 0 || s.displayDelayP99 != 0 ||
                                 s.displayPresentedFPS != 0 || s.displayDrawsPerSecond != 0 ||
                                 s.displayWait != 0;
        // Intervals without display values stay out of the means: 60 presented per second in one
        // second, followed by a second with none of these values, gives 60 and not 30.
        if (displayData) {
            delay.add(s.displayDelay, s.interval);
            presented.add(s.displayPresentedFPS, s.interval);
            draws.add(s.displayDrawsPerSecond, s.interval);
            wait.add(s.displayWait, s.interval);
            total.displayDelayP99 = std::max(total.displayDelayP99, s.displayDelayP99);
        }
        // Tested apart from the group above, because either group can be filled while the other is
        // zero. The pacing is overwritten each time, so the last such interval wins.
        if (s.displayUnevenPerSecond != 0 || s.displayComparedPerSecond != 0 || s.displayPacing != 0) {
            uneven.add(s.displayUnevenPerSecond, s.interval);
            compared.add(s.displayComparedPerSecond, s.interval);
            total.displayPacing = s.displayPacing;
        }
    }
    total.meanCoverage = coverage.mean();
    total.latencyP50 = latency.mean();
    total.displayDelay = delay.mean();
    total.displayPresentedFPS = presented.mean();
    total.displayDrawsPerSecond = draws.mean();
    total.displayWait = wait.mean();
    total.displayUnevenPerSecond = uneven.mean();
    total.displayComparedPerSecond = compared.mean();
    return total;
}

measurement::ReceiverSnapshot RunSummary::receiver() const {
    measurement::ReceiverSnapshot total;
    Weighted wait, delay;
    for (const measurement::ReceiverSnapshot& s : receivers_) {
        total.interval += s.interval;
        if (s == measurement::ReceiverSnapshot{s.interval}) {
            continue;
        }
        total.receivedFrames += s.receivedFrames;
        total.presentedFrames += s.presentedFrames;
        total.draws += s.draws;
        total.bytes += s.bytes;
        total.unevenFrames += s.unevenFrames;
        total.comparedFrames += s.comparedFrames;
        // Without draws the wait is left out, so it cannot pull the mean towards zero.
        if (s.draws > 0) {
            wait.add(s.recentWait, s.interval);
        }
        if (s.presentedFrames > 0) {
            delay.add(s.presentDelayP50, static_cast<double>(s.presentedFrames));
        }
        total.presentDelayP99 = std::max(total.presentDelayP99, s.presentDelayP99);
        // Unlike the recent delays below, this is taken from every interval that has data, even
        // when the value itself is zero.
        total.pacing = s.pacing;
        if (s.recentDelay != 0 || s.recentDelayP99 != 0) {
            total.recentDelay = s.recentDelay;
            total.recentDelayP99 = s.recentDelayP99;
        }
    }
    total.recentWait = wait.mean();
    total.presentDelayP50 = delay.mean();
    return total;
}

} // namespace orvane::tools
