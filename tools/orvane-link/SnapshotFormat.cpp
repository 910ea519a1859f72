/*
 * Turns measurement snapshots into a JSON object or a line of text and prints either one. The two
 * public print overloads share a template, which picks the form and marks a summary; the overloads
 * of json and text then do the work for the snapshot's type. The JSON carries more than the text,
 * which leaves out several of the recent and display figures. A field added to a snapshot has to
 * be added here by hand to appear.
 */
#include "SnapshotFormat.h"

#include "ToolOutput.h"

#include <cstdio>

namespace orvane::tools {

// The ordered JSON type keeps members in the order written here, so the output lines keep a stable
// layout. Values go in as they are, without the scaling that the text form applies: a meanCoverage
// of 0.25 stays 0.25 here and reads 25.0 % there.
nlohmann::ordered_json SnapshotFormat::json(const measurement::SenderSnapshot& s) {
    return {
        {"interval", s.interval},
        {"capturedFrames", s.capturedFrames},
        {"sentFrames", s.sentFrames},
        {"supersededFrames", s.supersededFrames},
        {"fullFrames", s.fullFrames},
        {"bytes", s.bytes},
        {"rects", s.rects},
        {"meanCoverage", s.meanCoverage},
        {"maxCoverage", s.maxCoverage},
        {"latencyP50", s.latencyP50},
        {"latencyP99", s.latencyP99},
        {"latencyMax", s.latencyMax},
        {"recentLatency", s.recentLatency},
        {"recentLatencyP99", s.recentLatencyP99},
        {"displayDelay", s.displayDelay},
        {"displayDelayP99", s.displayDelayP99},
        {"displayPresentedFPS", s.displayPresentedFPS},
        {"displayDrawsPerSecond", s.displayDrawsPerSecond},
        {"displayWait", s.displayWait},
        {"displayUnevenPerSecond", s.displayUnevenPerSecond},
        {"displayComparedPerSecond", s.displayComparedPerSecond},
        {"displayPacing", s.displayPacing},
    };
}

nlohmann::ordered_json SnapshotFormat::json(const measurement::ReceiverSnapshot& s) {
    return {
        {"interval", s.interval},
        {"receivedFrames", s.receivedFrames},
        {"presentedFrames", s.presentedFrames},
        {"draws", s.draws},
        {"bytes", s.bytes},
        {"recentWait", s.recentWait},
        {"unevenFrames", s.unevenFrames},
        {"comparedFrames", s.comparedFrames},
        {"pacing", s.pacing},
        {"presentDelayP50", s.presentDelayP50},
        {"presentDelayP99", s.presentDelayP99},
        {"recentDelay", s.recentDelay},
        {"recentDelayP99", s.recentDelayP99},
    };
}

std::string SnapshotFormat::text(const measurement::SenderSnapshot& s) {
    char line[512];
    // snprintf cuts a line that would not fit at 511 characters and still terminates it. The
    // counts are cast because %lld takes exactly a long long, whatever integer type the field has.
    // Bytes are shown in decimal megabytes, so 2500000 prints as 2.50 MB.
    std::snprintf(line, sizeof line,
                  "%.2f s: %lld captured, %lld sent, %lld superseded, %lld full, %.2f MB, %lld rects, "
                  "coverage %.1f %% (max %.1f %%), latency p50 %.2f ms p99 %.2f ms max %.2f ms, "
                  "display %.1f fps delay %.2f ms",
                  s.interval, static_cast<long long>(s.capturedFrames), static_cast<long long>(s.sentFrames),
                  static_cast<long long>(s.supersededFrames), static_cast<long long>(s.fullFrames),
                  s.bytes / 1e6, static_cast<long long>(s.rects), s.meanCoverage * 100, s.maxCoverage * 100,
                  s.latencyP50, s.latencyP99, s.latencyMax, s.displayPresentedFPS, s.displayDelay);
    return line;
}

std::string SnapshotFormat::text(const measurement::ReceiverSnapshot& s) {
    char line[512];
    // The last two counts read as a pair: 3 uneven frames among 600 compared ones print as "3 of
    // 600 uneven". The arguments must stay in the order of the format string.
    std::snprintf(line, sizeof line,
                  "%.2f s: %lld received, %lld presented, %lld draws, %.2f MB, wait %.2f ms, "
                  "delay p50 %.2f ms p99 %.2f ms, pacing %.2f ms, %lld of %lld uneven",
                  s.interval, static_cast<long long>(s.receivedFrames),
                  static_cast<long long>(s.presentedFrames), static_cast<long long>(s.draws), s.bytes / 1e6,
                  s.recentWait, s.presentDelayP50, s.presentDelayP99, s.pacing,
                  static_cast<long long>(s.unevenFrames), static_cast<long long>(s.comparedFrames));
    return line;
}

std::string SnapshotFormat::text(const link::PanelGeometry& panel) {
    return std::to_string(panel.width) + " \u00D7 " + std::to_string(panel.height) + " pt, scale " +
           std::to_string(panel.scale) + ", notch " + std::to_string(panel.notchHeight) + " pt, " +
           std::to_string(panel.widthMillimeters) + " \u00D7 " + std::to_string(panel.heightMillimeters) +
           " mm, " + std::to_string(panel.refreshRate) + " Hz";
}

namespace {

template <class Snapshot> void printLine(const Snapshot& snapshot, bool json, bool summary) {
    if (json) {
        // The doubled braces make an object with the one member "summary", whose value is the
        // snapshot's own object, so a reader can tell the summary from the interval lines by that
        // key.
        ToolOutput::json(summary ? nlohmann::ordered_json{{"summary", SnapshotFormat::json(snapshot)}}
                                 : SnapshotFormat::json(snapshot));
    } else {
        ToolOutput::line((summary ? "summary " : "") + SnapshotFormat::text(snapshot));
    }
}

} // namespace

void SnapshotFormat::print(const measurement::SenderSnapshot& snapshot, bool json, bool summary) {
    printLine(snapshot, json, summary);
}

void SnapshotFormat::print(const measurement::ReceiverSnapshot& snapshot, bool json, bool summary) {
    printLine(snapshot, json, summary);
}

} // namespace orvane::tools
