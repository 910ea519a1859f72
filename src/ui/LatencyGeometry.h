#pragma once

#include "measurement/SenderSnapshot.h"
#include "ui/TripParts.h"

#include <vector>

namespace orvane::ui {

// How the latency panel measures and places what it draws; every function is pure.
class LatencyGeometry {
public:
    enum class Tone { secondary, green, orange, red };
    enum class Part { captureAndCable, smoothMotion, display };

    struct Segment {
        Part part;
        double x;
        double width;
        bool operator==(const Segment&) const = default;
    };
    struct Bar {
        double scale = 0; // milliseconds across the whole width
        std::vector<Segment> segments;
        std::vector<double> refreshLines; // x of each refresh mark
    };
    struct ChartScale {
        int refreshes = 2;         // N: the vertical domain is N frame budgets high
        double top = 0;            // milliseconds at the top
        std::vector<double> lines; // milliseconds of the dashed refresh lines
    };

    static constexpr double segmentGap = 2;
    static constexpr int chartSeconds = 60;

    // Milliseconds per refresh; rates below 2 Hz count as 1 Hz.
    static double frameBudget(int refreshRate);
    // Zero parts without a latency.
    static TripParts tripParts(const measurement::SenderSnapshot& stats);
    static Tone latencyTone(const measurement::SenderSnapshot& stats, double frameBudget);

    // The split bar `width` wide.
    static Bar bar(const TripParts& parts, double frameBudget, double width);

    static ChartScale chartScale(const std::vector<measurement::SenderSnapshot>& history, double frameBudget);
    // The second (0…59) at which entry `index` of a history of `count` is drawn: the newest at 59.
    static int chartSecond(std::size_t index, std::size_t count);
    // Whether the Smooth Motion part appears in the chart's legend.
    static bool showsSmoothMotion(const measurement::SenderSnapshot& stats,
                                  const std::vector<measurement::SenderSnapshot>& history);
    // Whether the panel is shown at all: some latency is known now or in the last minute.
    static bool hasLatency(const measurement::SenderSnapshot& stats,
                           const std::vector<measurement::SenderSnapshot>& history);
};

} // namespace orvane::ui
