#pragma once

#include "measurement/ReceiverSnapshot.h"
#include "measurement/SenderSnapshot.h"
#include "ui/StatRow.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::ui {

// The texts of the statistics views and the Settings window, from the values they show.
class ValueFormat {
public:
    // printf-style formatting into a string.
    [[gnu::format(printf, 1, 2)]] static std::string printf(const char* format, ...);

    // The seven statistics rows, in the order shown: "Captured", "Sent", "Shown on the display
    // laptop", "Drawn on the display laptop", "Uneven frames", "Changed area", "Superseded".
    static std::vector<StatRow> senderRows(const measurement::SenderSnapshot& stats);
    static std::string unevenFrames(const measurement::SenderSnapshot& stats);

    // The display machine's own three rows: "Received" (frames a second and throughput),
    // "Presented" (frames and draws a second) and "Display delay" (receipt to glass, p50 and p99).
    static std::vector<StatRow> receiverRows(const measurement::ReceiverSnapshot& stats);

    // The latency panel: the big number ("—" without a latency), "%.2f refreshes at %d Hz",
    // "p99 %.1f ms", and a part's "%.1f ms".
    static std::string latencyNumber(double latency);
    static std::string refreshes(double latency, double frameBudget, int refreshRate);
    static std::string p99(double latencyP99);
    static std::string milliseconds(double value);

    // A smoothness margin choice: "Adaptive" for 0, else "25 ms".
    static std::string floorChoice(std::int64_t millis);

    // The latency clock: "ss.mmm" of the media clock's milliseconds, wrapping every 100 s.
    static std::string clock(std::uint64_t mediaMillis);
};

} // namespace orvane::ui
