#pragma once

namespace orvane::ui {

// A frame's trip from capture to glass, split into its parts (milliseconds).
struct TripParts {
    double captureAndCable = 0;
    double display = 0;
    double smoothMotion = 0;
    // The display machine has reported its delay.
    bool hasReport = false;

    bool operator==(const TripParts&) const = default;
};

} // namespace orvane::ui
