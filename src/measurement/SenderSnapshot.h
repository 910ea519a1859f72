#pragma once

#include <cstdint>

namespace orvane::measurement {

// One statistics interval on the sending machine. All zero means no data.
struct SenderSnapshot {
    double interval = 0; // s
    std::int64_t capturedFrames = 0;
    std::int64_t sentFrames = 0;
    std::int64_t supersededFrames = 0;
    std::int64_t fullFrames = 0;
    std::int64_t bytes = 0;        // on the wire
    std::int64_t pictureBytes = 0; // the same updates as raw rows (0: not known)
    std::int64_t rects = 0;
    double meanCoverage = 0; // fraction 0–1
    double maxCoverage = 0;
    double latencyP50 = 0; // ms
    double latencyP99 = 0;
    double latencyMax = 0;
    double recentLatency = 0;
    double recentLatencyP99 = 0;
    double displayDelay = 0; // ms, from the last display report
    double displayDelayP99 = 0;
    double displayPresentedFPS = 0;
    double displayDrawsPerSecond = 0;
    double displayWait = 0;
    double displayUnevenPerSecond = 0; // from the last pace report
    double displayComparedPerSecond = 0;
    double displayPacing = 0;

    bool operator==(const SenderSnapshot&) const = default;
};

} // namespace orvane::measurement
