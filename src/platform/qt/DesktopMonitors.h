#pragma once

#include <QDBusConnection>
#include <string>
#include <vector>

namespace orvane::platform::qt {

// The monitors as GNOME's compositor drives them (org.gnome.Mutter.DisplayConfig, GetCurrentState):
// for each monitor in use, its connector, the pixel size of its current mode as laid out (turned a
// quarter when the monitor is) and the scale of the logical monitor it belongs to. Qt cannot tell
// these apart by itself: in mutter's physical layout (integer scales) it reports a 2880 × 1800
// panel at scale 2 as 2880 × 1800 points, in the logical layout as 1440 × 900. Main thread.
class DesktopMonitors {
public:
    struct Monitor {
        std::string connector; // "eDP-1", the name Qt gives the screen
        int pixelWidth = 0;
        int pixelHeight = 0;
        double scale = 1;
        bool operator==(const Monitor&) const = default;
    };

    static constexpr const char* service = "org.gnome.Mutter.DisplayConfig";

    // Empty where the bus has no mutter, it does not answer within the time-out or its answer
    // cannot be read; a monitor that is not part of the layout is left out.
    static std::vector<Monitor> read(const QDBusConnection& bus, int timeoutMilliseconds = 500);
};

} // namespace orvane::platform::qt
