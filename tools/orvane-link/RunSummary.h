#pragma once

#include "measurement/ReceiverSnapshot.h"
#include "measurement/SenderSnapshot.h"

#include <vector>

namespace orvane::tools {

// Folds the one-second snapshots of a run into one snapshot for the whole run.
//   interval and every count       summed
//   meanCoverage                   mean over all sent frames
//   maxCoverage, latencyMax        largest of any interval
//   latencyP50, presentDelayP50    mean of the intervals' medians weighted by their frames
//   latencyP99, presentDelayP99,   largest of any interval (a bound: the exact percentile of the
//   displayDelayP99                whole run is at most this)
//   recent… and pacing             as in the last interval with data
//   display… and recentWait        mean over the intervals with data, weighted by their length
// Snapshots that are all zero (no data) change nothing but the interval.
class RunSummary {
public:
    void add(const measurement::SenderSnapshot& snapshot);
    void add(const measurement::ReceiverSnapshot& snapshot);

    measurement::SenderSnapshot sender() const;
    measurement::ReceiverSnapshot receiver() const;

private:
    std::vector<measurement::SenderSnapshot> senders_;
    std::vector<measurement::ReceiverSnapshot> receivers_;
};

} // namespace orvane::tools
