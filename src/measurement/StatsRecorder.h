#pragma once

#include "measurement/SenderSnapshot.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace orvane::measurement {

// Appends one CSV line per one-second sender snapshot to "sender-<local time>.csv" in the
// statistics folder, for analysis after a run. Created when the user turns recording on;
// destroying it closes the file. Numbers are written with a full stop as decimal separator
// whatever the process's locale. Main thread only.
class StatsRecorder {
public:
    using Clock = std::chrono::system_clock;

    static constexpr const char* header =
        "time,captured_fps,sent_fps,superseded,full_frames,gbps,rects_per_frame,mean_coverage_pct,"
        "max_coverage_pct,latency_p50_ms,latency_p99_ms,latency_max_ms,recent_latency_p50_ms,"
        "display_share_p50_ms,display_share_p99_ms,display_presented_fps,display_draws_per_s,"
        "display_wait_p50_ms,display_uneven_per_s,display_compared_per_s,display_pacing_ms,picture_gbps,"
        "compression_ratio";

    // Creates folder() with any missing parents and the file named fileName(now) in it, holding
    // only the header line (an existing file of that name is replaced), and opens it for
    // appending. Folder and file errors are thrown as platform::Error.
    static std::unique_ptr<StatsRecorder> create();
    static std::unique_ptr<StatsRecorder> create(const std::filesystem::path& folder, Clock::time_point now);

    ~StatsRecorder();
    StatsRecorder(const StatsRecorder&) = delete;
    StatsRecorder& operator=(const StatsRecorder&) = delete;

    // Writes the row of snapshot, stamped with the current time. Write failures are not reported.
    void append(const SenderSnapshot& snapshot);
    void append(const SenderSnapshot& snapshot, Clock::time_point now);

    const std::filesystem::path& url() const { return url_; }

    // $XDG_STATE_HOME/orvane (an absolute XDG_STATE_HOME), else ~/.local/state/orvane.
    static std::filesystem::path folder();
    // "sender-" + the local time as yyyy-MM-dd'T'HH-mm-ss + ".csv".
    static std::string fileName(Clock::time_point time);
    // The row's 21 fields joined by commas, ended by a line feed; the time column is the
    // moment in UTC to the second with a trailing "Z".
    static std::string row(const SenderSnapshot& snapshot, Clock::time_point now);

private:
    StatsRecorder(std::filesystem::path url, std::FILE* handle);

    std::filesystem::path url_;
    std::FILE* handle_;
};

} // namespace orvane::measurement
