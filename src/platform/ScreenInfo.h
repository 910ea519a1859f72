#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::platform {

// What the system reports about one screen, as plain values, so that measuring a panel can be
// done (and tested) without a window system.
struct ScreenInfo {
    // The output's name as the window system gives it ("eDP-1"); empty when it has none.
    std::string name;
    // Frame in points (device-independent pixels): its top-left corner in the desktop's
    // coordinates, and its size.
    double frameX = 0;
    double frameY = 0;
    double frameWidth = 0;
    double frameHeight = 0;
    // Pixels per point.
    double backingScale = 1;
    // The screen's size in the output's own pixels, and the scale the desktop draws it at (1.5 for
    // GNOME's 150 %); 0 when not known. These hold whatever coordinates the toolkit reports the
    // frame in: GNOME's physical layout gives a frame in pixels with a backing scale of 2.
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double desktopScale = 0;
    // Height of the strip at the top that content must avoid (a camera housing), in points.
    double topSafeAreaInset = 0;
    int maximumFramesPerSecond = 0;
    // The system's identifier of the display; none when the screen does not report one.
    std::optional<std::uint32_t> displayIdentifier;
    // The laptop's own panel. Only meaningful with a display identifier.
    bool isBuiltIn = false;
    // Physical size as reported for the display; 0 when not reported.
    double physicalWidthMillimeters = 0;
    double physicalHeightMillimeters = 0;

    bool operator==(const ScreenInfo&) const = default;
};

} // namespace orvane::platform
