/*
 * Turns sender snapshots into the numbers the latency views draw: a latency's parts, its tone, bar
 * segments and the chart's scale. The frame budget, the length of one refresh in milliseconds, is
 * the yardstick throughout. It is also a divisor, so it must be positive, which frameBudget()
 * ensures.
 */
#include "ui/LatencyGeometry.h"

#include <algorithm>
#include <cmath>

namespace orvane::ui {

double LatencyGeometry::frameBudget(int refreshRate) {
    return 1000.0 / (refreshRate < 2 ? 1 : refreshRate);
}

TripParts LatencyGeometry::tripParts(const measurement::SenderSnapshot& s) {
    const double latency = s.recentLatency;
    // Written as a negation so that NaN is treated like a zero or negative latency.
    if (!(latency > 0)) {
        return {};
    }
    TripParts parts;
    // Capped so that the display's share can't exceed the total: latency 20, delay 12 and wait 5
    // with pacing on give 8 for capture and cable, 5 for smooth motion and 7 for display.
    const double onDisplay = std::min(latency, s.displayDelay);
    parts.smoothMotion = s.displayPacing > 0 ? std::min(onDisplay, s.displayWait) : 0;
    parts.captureAndCable = std::max(latency - onDisplay, 0.0);
    parts.display = onDisplay - parts.smoothMotion;
    parts.hasReport = s.displayDelay > 0;
    return parts;
}

LatencyGeometry::Tone LatencyGeometry::latencyTone(const measurement::SenderSnapshot& s, double budget) {
    const double latency = s.recentLatency;
    if (!(latency > 0)) {
        return Tone::secondary;
    }
    const double pacing = std::max(s.displayPacing, 0.0);
    // At a budget of 10 and a pacing of 5, green reaches 25 and orange 35.
    if (latency <= 2 * budget + pacing) {
        return Tone::green;
    }
    if (latency <= 3 * budget + pacing) {
        return Tone::orange;
    }
    return Tone::red;
}

LatencyGeometry::Bar LatencyGeometry::bar(const TripParts& parts, double budget, double width) {
    Bar bar;
    const double shown = parts.captureAndCable + (parts.hasReport ? parts.display + parts.smoothMotion : 0);
    bar.scale = std::max(shown, 2 * budget);
    double x = 0;
    auto place = [&](Part part, double segmentWidth) {
        bar.segments.push_back({part, x, segmentWidth});
        x += segmentWidth + segmentGap;
    };
    place(Part::captureAndCable, width * parts.captureAndCable / bar.scale);
    if (parts.hasReport) {
        if (parts.smoothMotion > 0) {
            // The gap comes out of the later segments so that the bar still ends at `width`:
            // capture 8, smooth motion 5 and display 7 at budget 10 and width 200 give widths 80,
            // 48 and 68 at x 0, 82 and 132.
            place(Part::smoothMotion, std::max(width * parts.smoothMotion / bar.scale - segmentGap, 0.0));
        }
        place(Part::display, std::max(width * parts.display / bar.scale - segmentGap, 0.0));
    }
    const int marks = static_cast<int>(std::floor(bar.scale / budget));
    for (int k = 1; k <= marks; ++k) {
        bar.refreshLines.push_back(width * k * budget / bar.scale);
    }
    return bar;
}

LatencyGeometry::ChartScale
LatencyGeometry::chartScale(const std::vector<measurement::SenderSnapshot>& history, double budget) {
    double largest = 0;
    for (const auto& s : history) {
        largest = std::max(largest, s.recentLatency);
    }
    ChartScale scale;
    // A largest latency of 25 at budget 10 gives 3 refreshes, a top of 30 and lines at 10 and 20.
    scale.refreshes = std::max(2, static_cast<int>(std::ceil(largest / budget)));
    scale.top = budget * scale.refreshes;
    for (int k = 1; k < scale.refreshes; ++k) {
        scale.lines.push_back(k * budget);
    }
    return scale;
}

int LatencyGeometry::chartSecond(std::size_t index, std::size_t count) {
    // With 10 entries, index 0 lands on second 50 and index 9 on 59.
    return static_cast<int>(index) + chartSeconds - static_cast<int>(count);
}

bool LatencyGeometry::showsSmoothMotion(const measurement::SenderSnapshot& stats,
                                        const std::vector<measurement::SenderSnapshot>& history) {
    return stats.displayPacing > 0 ||
           std::any_of(history.begin(), history.end(), [](const auto& s) { return s.displayPacing > 0; });
}

bool LatencyGeometry::hasLatency(const measurement::SenderSnapshot& stats,
                                 const std::vector<measurement::SenderSnapshot>& history) {
    return stats.recentLatency > 0 ||
           std::any_of(history.begin(), history.end(), [](const auto& s) { return s.recentLatency > 0; });
}

} // namespace orvane::ui
