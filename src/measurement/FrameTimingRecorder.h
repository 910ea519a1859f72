#pragma once

#include "link/Messages.h"
#include "measurement/RecordBuffer.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>

namespace orvane::measurement {

// Per-frame timing for a few seconds: what the capture path, the send thread and the receiver
// did with every frame, written once as a CSV file with one line per captured frame. Each of the
// three buffers has a single writer thread, so appending takes no lock and formatting waits for
// write().
class FrameTimingRecorder {
public:
    struct Capture {
        std::uint64_t captureTime = 0;
        std::uint64_t submitTime = 0; // when the frame sender received the frame
        std::int32_t dirtyRects = 0;
        bool operator==(const Capture&) const = default;
    };

    struct Send {
        std::uint64_t frameID = 0;
        std::uint64_t captureTime = 0;
        std::uint64_t startTime = 0; // just before the write
        std::uint64_t endTime = 0;   // after the write and the statistics
        std::int64_t bytes = 0;      // pixel payload bytes
        std::int32_t rects = 0;
        float coverage = 0; // payload bytes ÷ (width × height × 4)
        bool operator==(const Send&) const = default;
    };

    static constexpr std::size_t capacity = 4096;
    static constexpr std::uint64_t noDeadline = std::numeric_limits<std::uint64_t>::max();
    static constexpr const char* header = "capture_ms,capture_gap_ms,submit_lag_ms,dirty_rects,frame_id,"
                                          "send_start_lag_ms,send_ms,bytes,rects,coverage,received_ms,"
                                          "drawn_ms,glass_ms,glass_gap_ms,drawn_together,paced,target_ms";

    using Clock = std::function<std::uint64_t()>;

    // The clock is the host clock unless a test supplies its own.
    explicit FrameTimingRecorder(Clock clock = {});

    // Clears what was recorded and records captures and sends for the given number of seconds
    // (without a limit when none is given). Main thread.
    void start(std::optional<double> seconds = std::nullopt);
    bool active() const { return active_.load(std::memory_order_acquire); }
    std::uint64_t capturesUntil() const { return capturesUntil_.load(std::memory_order_acquire); }

    // Submitting thread.
    void recordCapture(std::uint64_t captureTime, std::uint64_t submitTime, std::int32_t dirtyRects);
    // Send thread.
    void recordSend(const Send& send);
    // Acknowledgement thread. Not limited by the deadline: these come back a little later.
    void recordDisplay(const link::FrameTimingMessage& display);

    std::span<const Capture> captures() const { return captures_.records(); }
    std::span<const Send> sends() const { return sends_.records(); }
    std::span<const link::FrameTimingMessage> displays() const { return displays_.records(); }

    // Ends the recording and writes the CSV into folder() as fileName(now). Returns the file's
    // path; folder and file errors are thrown as platform::Error. Main thread.
    std::filesystem::path write();
    // The same into the given folder, created with any missing parents.
    std::filesystem::path write(const std::filesystem::path& folder);

    // The CSV text of the records counted so far.
    std::string csv() const;
    static std::string csv(std::span<const Capture> captures, std::span<const Send> sends,
                           std::span<const link::FrameTimingMessage> displays);

    // $XDG_STATE_HOME/orvane, or ~/.local/state/orvane.
    static std::filesystem::path folder();
    // "frame-timing-" + local "yyyy-MM-dd'T'HH-mm-ss" + ".csv".
    static std::string fileName(std::time_t time);

private:
    std::uint64_t now() const;

    RecordBuffer<Capture> captures_{capacity};
    RecordBuffer<Send> sends_{capacity};
    RecordBuffer<link::FrameTimingMessage> displays_{capacity};
    std::atomic<bool> active_{false};
    std::atomic<std::uint64_t> capturesUntil_{noDeadline};
    Clock clock_;
};

} // namespace orvane::measurement
