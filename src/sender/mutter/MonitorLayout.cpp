/*
 * Answers questions about a reported monitor arrangement and works out a new one with one monitor
 * to the right of the rest. The lookups scan the lists in order and return pointers into them, so
 * a result holds only while those vectors stay unchanged. placedRightOfOthers builds on them:
 * current modes supply the mode ids and, through extent, the right edge. Nothing here modifies the
 * layout or applies the result.
 */
#include "sender/mutter/MonitorLayout.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace orvane::sender::mutter {

// Null when no mode is marked current; extent and placedRightOfOthers then pass over the monitor.
const MonitorLayout::MonitorMode* MonitorLayout::Monitor::currentMode() const {
    for (const auto& mode : modes) {
        if (mode.current) {
            return &mode;
        }
    }
    return nullptr;
}

const MonitorLayout::Monitor* MonitorLayout::monitor(const std::string& connector) const {
    for (const auto& m : monitors) {
        if (m.connector == connector) {
            return &m;
        }
    }
    return nullptr;
}

const MonitorLayout::LogicalMonitor* MonitorLayout::logicalMonitorOf(const std::string& connector) const {
    for (const auto& logical : logicalMonitors) {
        if (std::find(logical.connectors.begin(), logical.connectors.end(), connector) !=
            logical.connectors.end()) {
            return &logical;
        }
    }
    return nullptr;
}

// Connectors of one logical monitor show the same area, so their sizes are maximised, not added.
// In logical mode, 3840×2160 with transform 1 and scale 1.5 is swapped to 2160×3840 and then
// divided to 1440×2560. Without a running monitor the result is 0×0.
std::pair<int, int> MonitorLayout::extent(const LogicalMonitor& logical) const {
    int width = 0;
    int height = 0;
    for (const auto& connector : logical.connectors) {
        const Monitor* m = monitor(connector);
        const MonitorMode* mode = m ? m->currentMode() : nullptr;
        if (mode) {
            width = std::max(width, mode->width);
            height = std::max(height, mode->height);
        }
    }
    // The odd transforms (1, 3, 5, 7) are the quarter turns, flipped or not.
    if (logical.transform % 2 == 1) {
        std::swap(width, height);
    }
    if (layoutMode == Mode::logical && logical.scale > 0) {
        width = static_cast<int>(std::lround(width / logical.scale));
        height = static_cast<int>(std::lround(height / logical.scale));
    }
    return {width, height};
}

// The infinite starting distance lets the first listed scale replace the default of 1. On a tie
// the earlier one stays: with 1.25 and 1.5 listed, 1.375 gives 1.25.
double MonitorLayout::nearestScale(const MonitorMode& mode, double wanted) {
    double best = 1;
    double distance = INFINITY;
    for (double scale : mode.supportedScales) {
        if (std::fabs(scale - wanted) < distance) {
            distance = std::fabs(scale - wanted);
            best = scale;
        }
    }
    return best;
}

std::optional<std::vector<MonitorLayout::LogicalMonitorConfig>>
MonitorLayout::placedRightOfOthers(const std::string& connector, const std::string& modeID,
                                   double scale) const {
    if (!monitor(connector)) {
        return std::nullopt;
    }
    std::vector<LogicalMonitorConfig> configs;
    int right = 0;
    std::optional<int> builtInTop;
    std::optional<int> primaryTop;
    for (const auto& logical : logicalMonitors) {
        // Left out so that its old place does not count towards the right edge; it is added again
        // at the end.
        if (std::find(logical.connectors.begin(), logical.connectors.end(), connector) !=
            logical.connectors.end()) {
            continue;
        }
        LogicalMonitorConfig config{logical.x,         logical.y,       logical.scale,
                                    logical.transform, logical.primary, {}};
        for (const auto& c : logical.connectors) {
            const Monitor* m = monitor(c);
            const MonitorMode* mode = m ? m->currentMode() : nullptr;
            if (!mode) {
                continue;
            }
            config.monitors.emplace_back(c, mode->id);
            if (m->builtIn && !builtInTop) {
                builtInTop = logical.y;
            }
        }
        // A logical monitor with nothing running gets no entry and affects neither the edge nor
        // the top.
        if (config.monitors.empty()) {
            continue;
        }
        if (logical.primary) {
            primaryTop = logical.y;
        }
        // Both terms are in the units of layoutMode. Monitors at x 0 and 1920 with widths 1920 and
        // 1280 give 3200.
        right = std::max(right, logical.x + extent(logical).first);
        configs.push_back(std::move(config));
    }
    const int top = builtInTop ? *builtInTop : primaryTop ? *primaryTop : 0;
    // Without any other monitor, ours has to be the primary one.
    configs.push_back(LogicalMonitorConfig{right, top, scale, 0, configs.empty(), {{connector, modeID}}});
    return configs;
}

} // namespace orvane::sender::mutter
