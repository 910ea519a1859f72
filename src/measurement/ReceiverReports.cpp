/*
 * Turns a receiver snapshot into the two messages for the sender. The same factor of 1000 serves
 * two conversions, milliseconds to microseconds and seconds to milliseconds, so a changed unit in
 * the snapshot would silently change the reported one.
 */
#include "measurement/ReceiverReports.h"

#include "link/WireFormat.h"

#include <algorithm>
#include <limits>

namespace orvane::measurement {

using link::WireFormat;

std::uint32_t ReceiverReports::count(std::int64_t value) {
    constexpr std::int64_t largest = std::numeric_limits<std::uint32_t>::max();
    // Clamping happens while the value still has 64 bits, so the cast can't wrap: −1 becomes 0,
    // and 4294967296 becomes 4294967295 instead of 0.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, largest));
}

link::DisplayReportMessage ReceiverReports::displayReport(const ReceiverSnapshot& snapshot) {
    link::DisplayReportMessage report;
    // The recent figures (last 240 frames), not the interval's: the sender shows them as they are.
    report.delayP50Micros = WireFormat::thousandths(snapshot.recentDelay);
    report.delayP99Micros = WireFormat::thousandths(snapshot.recentDelayP99);
    report.receivedFrames = count(snapshot.receivedFrames);
    report.presentedFrames = count(snapshot.presentedFrames);
    // The interval is held in seconds, so 1.0004 goes out as 1000 ms.
    report.intervalMillis = WireFormat::thousandths(snapshot.interval);
    report.draws = count(snapshot.draws);
    report.waitP50Micros = WireFormat::thousandths(snapshot.recentWait);
    return report;
}

link::PaceReportMessage ReceiverReports::paceReport(const ReceiverSnapshot& snapshot) {
    link::PaceReportMessage report;
    report.unevenFrames = count(snapshot.unevenFrames);
    report.comparedFrames = count(snapshot.comparedFrames);
    report.pacingMicros = WireFormat::thousandths(snapshot.pacing);
    report.intervalMillis = WireFormat::thousandths(snapshot.interval);
    return report;
}

} // namespace orvane::measurement
