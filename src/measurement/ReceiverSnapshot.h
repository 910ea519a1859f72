#pragma once

#include <cstdint>

namespace orvane::measurement {

// One statistics interval on the receiving machine. All zero means no data.
struct ReceiverSnapshot {
    double interval = 0; // s
    std::int64_t receivedFrames = 0;
    std::int64_t presentedFrames = 0;
    std::int64_t draws = 0;
    std::int64_t bytes = 0;
    double recentWait = 0; // ms
    std::int64_t unevenFrames = 0;
    std::int64_t comparedFrames = 0;
    double pacing = 0;          // ms
    double presentDelayP50 = 0; // ms
    double presentDelayP99 = 0;
    double recentDelay = 0;
    double recentDelayP99 = 0;

    bool operator==(const ReceiverSnapshot&) const = default;
};

} // namespace orvane::measurement
