/*
 * Turns measurement snapshots into rows of label and text, and single values into short texts.
 * Formatted numbers go through printf, which leaves the work to platform::Numbers; plain whole
 * numbers use std::to_string. Nothing is kept between calls. Where a zero means that nothing was
 * measured, several texts show a dash instead of a number.
 */
#include "ui/ValueFormat.h"

#include "platform/Numbers.h"

#include <cstdarg>

namespace orvane::ui {

std::string ValueFormat::printf(const char* format, ...) {
    // "." in every locale, as in the printed statistics and the CSV files.
    std::va_list args;
    va_start(args, format);
    std::string text = platform::Numbers::formatList(format, args);
    va_end(args);
    return text;
}

std::vector<StatRow> ValueFormat::receiverRows(const measurement::ReceiverSnapshot& s) {
    const double seconds = s.interval;
    // A snapshot without a length gives a rate of 0 instead of a division by zero; 120 frames in 2
    // seconds give 60.
    auto perSecond = [seconds](double count) { return seconds > 0 ? count / seconds : 0.0; };
    const char* dash = "—";
    std::vector<StatRow> rows;
    // Bytes become gigabits: 2.5e9 bytes in 2 seconds are 1.25e9 a second, times 8 and divided by
    // 1e9, shown as 10.00 Gbps.
    rows.push_back(
        {"Received", printf("%.0f fps  ·  %.2f Gbps", perSecond(static_cast<double>(s.receivedFrames)),
                            perSecond(static_cast<double>(s.bytes)) * 8 / 1e9)});
    rows.push_back({"Presented", printf("%.0f fps  ·  %.0f draws a second",
                                        perSecond(static_cast<double>(s.presentedFrames)),
                                        perSecond(static_cast<double>(s.draws)))});
    // Without a presented frame there is no delay to take percentiles of, so the row stays but
    // shows a dash.
    rows.push_back({"Display delay", s.presentedFrames > 0 ? printf("%.1f ms  ·  p99 %.1f ms",
                                                                    s.presentDelayP50, s.presentDelayP99)
                                                           : dash});
    return rows;
}

std::vector<StatRow> ValueFormat::senderRows(const measurement::SenderSnapshot& s) {
    const double seconds = s.interval;
    auto perSecond = [seconds](double count) { return seconds > 0 ? count / seconds : 0.0; };
    const char* dash = "—";

    std::vector<StatRow> rows;
    rows.push_back({"Captured", printf("%.0f fps", perSecond(static_cast<double>(s.capturedFrames)))});
    // The wire's rate, and what the encodings saved of the picture's bytes where they did.
    const double saving =
        s.bytes > 0 ? static_cast<double>(s.pictureBytes) / static_cast<double>(s.bytes) : 0.0;
    // With 300 MB of picture sent as 200 MB the saving is 1.5, shown as "1.5× smaller". Below 1.05
    // the suffix is left out, and so it is when no bytes were sent, because the saving is then 0.
    rows.push_back({"Sent", printf("%.0f fps  ·  %.2f Gbps", perSecond(static_cast<double>(s.sentFrames)),
                                   perSecond(static_cast<double>(s.bytes) * 8) / 1e9) +
                                (saving >= 1.05 ? printf("  ·  %.1f× smaller", saving) : "")});
    rows.push_back({"Shown on the display laptop",
                    s.displayPresentedFPS > 0 ? printf("%.0f fps", s.displayPresentedFPS) : dash});
    rows.push_back({"Drawn on the display laptop",
                    s.displayDrawsPerSecond > 0
                        ? printf("%.0f draws a second  ·  %.1f ms %s", s.displayDrawsPerSecond, s.displayWait,
                                 s.displayPacing > 0 ? "held" : "wait")
                        : dash});
    rows.push_back({"Uneven frames", unevenFrames(s)});
    // Coverage is a fraction of the picture, so 0.25 is shown as 25.0%.
    rows.push_back(
        {"Changed area", printf("%.1f%% mean  ·  %.1f%% max", s.meanCoverage * 100, s.maxCoverage * 100)});
    rows.push_back({"Superseded", std::to_string(s.supersededFrames) + " frames"});
    return rows;
}

// Counts come first when frames were compared, followed by the Smooth Motion state. With nothing
// compared, the state stands alone if pacing is on, and a dash replaces it if pacing is off.
std::string ValueFormat::unevenFrames(const measurement::SenderSnapshot& s) {
    const double pacing = s.displayPacing;
    std::string tail = pacing > 0 ? printf("Smooth Motion +%.1f ms", pacing) : "Smooth Motion off";
    if (s.displayComparedPerSecond > 0) {
        return printf("%.0f of %.0f a second  ·  ", s.displayUnevenPerSecond, s.displayComparedPerSecond) +
               tail;
    }
    return pacing > 0 ? tail : "—";
}

std::string ValueFormat::latencyNumber(double latency) {
    return latency > 0 ? printf("%.1f", latency) : "—";
}

// Both times must be in the same unit and frameBudget must not be zero: 25 ms with a budget of
// 12.5 ms gives "2.00 refreshes".
std::string ValueFormat::refreshes(double latency, double frameBudget, int refreshRate) {
    return printf("%.2f refreshes at %d Hz", latency / frameBudget, refreshRate);
}

std::string ValueFormat::p99(double latencyP99) {
    return printf("p99 %.1f ms", latencyP99);
}

std::string ValueFormat::milliseconds(double value) {
    return printf("%.1f ms", value);
}

std::string ValueFormat::floorChoice(std::int64_t millis) {
    return millis == 0 ? "Adaptive" : std::to_string(millis) + " ms";
}

// The remainder keeps the last five digits: 123456789 becomes 56789, shown as "56.789", and 5
// becomes "00.005". The type unsigned long long matches %llu whatever std::uint64_t is on the
// platform.
std::string ValueFormat::clock(std::uint64_t mediaMillis) {
    const unsigned long long t = mediaMillis % 100000;
    return printf("%02llu.%03llu", t / 1000, t % 1000);
}

} // namespace orvane::ui
