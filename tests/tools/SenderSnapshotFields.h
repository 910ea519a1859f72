#pragma once

#include <string>
#include <vector>

namespace orvane::tools {

// The members of a sender snapshot's JSON line (orvane-link send --json), in the order printed.
inline const std::vector<std::string> senderSnapshotFields = {
    "interval",
    "capturedFrames",
    "sentFrames",
    "supersededFrames",
    "fullFrames",
    "bytes",
    "rects",
    "meanCoverage",
    "maxCoverage",
    "latencyP50",
    "latencyP99",
    "latencyMax",
    "recentLatency",
    "recentLatencyP99",
    "displayDelay",
    "displayDelayP99",
    "displayPresentedFPS",
    "displayDrawsPerSecond",
    "displayWait",
    "displayUnevenPerSecond",
    "displayComparedPerSecond",
    "displayPacing",
};

} // namespace orvane::tools
