#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::sender::mutter {

// The monitors and their arrangement as mutter's DisplayConfig reports them (GetCurrentState),
// and the arrangement that puts one monitor right of the others (for ApplyMonitorsConfig).
class MonitorLayout {
public:
    // How logical monitor positions are counted: in logical pixels (sizes divided by the scale)
    // or in physical pixels.
    enum class Mode : std::uint32_t { logical = 1, physical = 2 };

    struct MonitorMode {
        std::string id;
        int width = 0; // pixels
        int height = 0;
        double refreshRate = 0;
        std::vector<double> supportedScales;
        bool current = false;
    };

    struct Monitor {
        std::string connector;
        std::string vendor;
        std::string product;
        std::string serial;
        std::vector<MonitorMode> modes;
        bool builtIn = false;
        const MonitorMode* currentMode() const;
    };

    struct LogicalMonitor {
        int x = 0;
        int y = 0;
        double scale = 1;
        std::uint32_t transform = 0; // 0 normal, 1 90°, 2 180°, 3 270°, 4–7 the same flipped
        bool primary = false;
        std::vector<std::string> connectors;
    };

    // One logical monitor of a configuration to apply: its monitors with the mode each runs.
    struct LogicalMonitorConfig {
        int x = 0;
        int y = 0;
        double scale = 1;
        std::uint32_t transform = 0;
        bool primary = false;
        std::vector<std::pair<std::string, std::string>> monitors; // connector, mode id
        bool operator==(const LogicalMonitorConfig&) const = default;
    };

    // Where a monitor lies beside the anchor (the built-in monitor's logical monitor, else the
    // primary one): on which side, and how far along that side its edge starts from the anchor's
    // (down for left and right, across for above and below), in layout units.
    struct Placement {
        enum class Side { right, left, below, above };
        Side side = Side::right;
        int along = 0;
        bool operator==(const Placement&) const = default;
        // "right of the built-in screen, 120 down"
        std::string description() const;
    };

    std::uint32_t serial = 0;
    Mode layoutMode = Mode::physical;
    std::vector<Monitor> monitors;
    std::vector<LogicalMonitor> logicalMonitors;

    const Monitor* monitor(const std::string& connector) const;
    const LogicalMonitor* logicalMonitorOf(const std::string& connector) const;
    // The size a logical monitor takes in the layout, turned and, in logical mode, scaled.
    std::pair<int, int> extent(const LogicalMonitor& logical) const;

    // Every logical monitor as it is, except the one holding `connector`, which goes at the right
    // edge of the others, level with the built-in monitor's top (the primary's without one), at
    // `scale`, running `modeID`. None when `connector` is not a monitor here.
    std::optional<std::vector<LogicalMonitorConfig>>
    placedRightOfOthers(const std::string& connector, const std::string& modeID, double scale) const;

    // Where the logical monitor holding `connector` lies beside the anchor (the built-in one's, else
    // the primary, else the first other); none when there is none or they share no edge.
    std::optional<Placement> placementOf(const std::string& connector) const;
    // Every logical monitor as it is, except the one holding `connector`, which goes beside the
    // anchor as `placement` says, at `scale`, running `modeID`; the whole layout shifted so that it
    // starts at (0, 0), as mutter wants. None when `connector` is not a monitor here, has no such
    // mode, or nothing else is there to be beside.
    std::optional<std::vector<LogicalMonitorConfig>> placedBeside(const std::string& connector,
                                                                  const std::string& modeID, double scale,
                                                                  const Placement& placement) const;

    // The supported scale nearest to `wanted` (1 when the mode lists none).
    static double nearestScale(const MonitorMode& mode, double wanted);

private:
    // The logical monitor others are placed beside: the built-in one's, else the primary, else
    // the first; never the one holding `except`.
    const LogicalMonitor* anchor(const std::string& except) const;
    // `logical` as it stands, for a configuration that changes another monitor: its monitors that
    // run a mode, with the mode each runs; none where it holds `except` or no monitor runs a mode.
    std::optional<LogicalMonitorConfig> unchanged(const LogicalMonitor& logical,
                                                  const std::string& except) const;
};

} // namespace orvane::sender::mutter
