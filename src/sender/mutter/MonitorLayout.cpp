/*
 * Answers questions about a monitor arrangement and builds complete lists of logical monitors to
 * apply, working only on the snapshot held in the object's fields. Lookups run from a logical
 * monitor through its connector names to a monitor and its current mode, and the resulting sizes
 * in layout units underlie both placement directions. One direction reads a position relative to
 * the anchor, the other turns such a position back into coordinates. Absence is reported as null
 * or an empty optional. Returned pointers lead into the object's own vectors, so changing those
 * vectors invalidates them.
 */
#include "sender/mutter/MonitorLayout.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace orvane::sender::mutter {

// Null means that no mode is flagged current; callers then leave the monitor out of sizes and
// configurations.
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

// Connectors sharing a logical monitor overlap, so the largest current mode counts per axis, not
// the sum. In logical mode 3840×2160 at scale 2 with transform 1 is first turned to 2160×3840 and
// then divided to 1080×1920; in physical mode it stays 2160×3840. Without a running mode the
// result is 0×0.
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
    // The odd transforms are the quarter turns, flipped or not, so only they exchange the sides.
    if (logical.transform % 2 == 1) {
        std::swap(width, height);
    }
    if (layoutMode == Mode::logical && logical.scale > 0) {
        width = static_cast<int>(std::lround(width / logical.scale));
        height = static_cast<int>(std::lround(height / logical.scale));
    }
    return {width, height};
}

std::string MonitorLayout::Placement::description() const {
    // Indexed by the enumerator's value, so the order has to match Placement::Side.
    const char* sides[] = {"right of", "left of", "below", "above"};
    const bool vertical = side == Side::right || side == Side::left;
    return std::string(sides[static_cast<int>(side)]) + " the built-in screen, " + std::to_string(along) +
           (vertical ? " down" : " across");
}

std::optional<MonitorLayout::LogicalMonitorConfig> MonitorLayout::unchanged(const LogicalMonitor& logical,
                                                                            const std::string& except) const {
    if (std::find(logical.connectors.begin(), logical.connectors.end(), except) != logical.connectors.end()) {
        return std::nullopt;
    }
    LogicalMonitorConfig config{logical.x, logical.y, logical.scale, logical.transform, logical.primary, {}};
    for (const auto& c : logical.connectors) {
        const Monitor* m = monitor(c);
        // A mode id is needed for each monitor listed, so connectors that are unknown or run no
        // mode are dropped here.
        if (const MonitorMode* current = m ? m->currentMode() : nullptr) {
            config.monitors.emplace_back(c, current->id);
        }
    }
    if (config.monitors.empty()) {
        return std::nullopt;
    }
    return config;
}

// A built-in monitor wins at once wherever it stands in the list. The primary and the first
// candidate are only remembered, because a built-in one may still follow.
const MonitorLayout::LogicalMonitor* MonitorLayout::anchor(const std::string& except) const {
    const LogicalMonitor* primary = nullptr;
    const LogicalMonitor* first = nullptr;
    for (const auto& logical : logicalMonitors) {
        if (std::find(logical.connectors.begin(), logical.connectors.end(), except) !=
            logical.connectors.end()) {
            continue;
        }
        for (const auto& c : logical.connectors) {
            if (const Monitor* m = monitor(c); m && m->builtIn) {
                return &logical;
            }
        }
        if (logical.primary && !primary) {
            primary = &logical;
        }
        if (!first) {
            first = &logical;
        }
    }
    return primary ? primary : first;
}

// Compares edges exactly, in layout units. With the anchor at (0, 0) sized 1920×1080, a monitor at
// (1920, 120) is right of it with `along` 120; at (1921, 120) there is a gap and no placement.
std::optional<MonitorLayout::Placement> MonitorLayout::placementOf(const std::string& connector) const {
    const LogicalMonitor* ours = logicalMonitorOf(connector);
    const LogicalMonitor* base = anchor(connector);
    if (!ours || !base) {
        return std::nullopt;
    }
    const auto [w, h] = extent(*ours);
    const auto [bw, bh] = extent(*base);
    using Side = Placement::Side;
    // The strict comparisons demand a shared stretch of edge. A monitor at (1920, 1080) touches
    // that 1920×1080 anchor at a corner only: 1080 < 1080 fails, so the rows do not meet.
    const bool rowsMeet = ours->y < base->y + bh && base->y < ours->y + h;
    const bool columnsMeet = ours->x < base->x + bw && base->x < ours->x + w;
    if (ours->x == base->x + bw && rowsMeet) {
        return Placement{Side::right, ours->y - base->y};
    }
    if (ours->x + w == base->x && rowsMeet) {
        return Placement{Side::left, ours->y - base->y};
    }
    if (ours->y == base->y + bh && columnsMeet) {
        return Placement{Side::below, ours->x - base->x};
    }
    if (ours->y + h == base->y && columnsMeet) {
        return Placement{Side::above, ours->x - base->x};
    }
    return std::nullopt;
}

std::optional<std::vector<MonitorLayout::LogicalMonitorConfig>>
MonitorLayout::placedBeside(const std::string& connector, const std::string& modeID, double scale,
                            const Placement& placement) const {
    const Monitor* ours = monitor(connector);
    const LogicalMonitor* base = anchor(connector);
    if (!ours || !base) {
        return std::nullopt;
    }
    const auto mode = std::find_if(ours->modes.begin(), ours->modes.end(),
                                   [&](const MonitorMode& m) { return m.id == modeID; });
    // Written as a negation so that a NaN scale is refused too, along with zero and negative ones,
    // before the division below.
    if (mode == ours->modes.end() || !(scale > 0)) {
        return std::nullopt;
    }
    int w = mode->width;
    int h = mode->height;
    // Must round as extent() does, or the edges computed here would not match the ones placementOf
    // compares later. No turn is needed because the monitor is configured with transform 0.
    if (layoutMode == Mode::logical) {
        w = static_cast<int>(std::lround(w / scale));
        h = static_cast<int>(std::lround(h / scale));
    }
    const auto [bw, bh] = extent(*base);
    // Along its side the monitor has to keep touching the anchor, whatever its size now.
    using Side = Placement::Side;
    const bool vertical = placement.side == Side::right || placement.side == Side::left;
    // Leaves at least one unit of shared edge. With h = 1080 and bh = 1200 the range is -1079 to
    // 1199, so an `along` of 1300 becomes 1199; negative values start above or left of the
    // anchor's edge.
    const int along =
        vertical ? std::clamp(placement.along, 1 - h, bh - 1) : std::clamp(placement.along, 1 - w, bw - 1);
    int x = 0;
    int y = 0;
    switch (placement.side) {
    case Side::right:
        x = base->x + bw;
        y = base->y + along;
        break;
    case Side::left:
        // May go negative, which the shift at the end corrects: a 1280 wide monitor left of an
        // anchor at 0 gets -1280, then everything moves by 1280 and the anchor lands at 1280.
        x = base->x - w;
        y = base->y + along;
        break;
    case Side::below:
        x = base->x + along;
        y = base->y + bh;
        break;
    case Side::above:
        x = base->x + along;
        y = base->y - h;
        break;
    }
    std::vector<LogicalMonitorConfig> configs;
    for (const auto& logical : logicalMonitors) {
        if (auto config = unchanged(logical, connector)) {
            configs.push_back(std::move(*config));
        }
    }
    // An anchor can exist without running a mode; unchanged() then drops it, and nothing may be
    // left to be beside.
    if (configs.empty()) {
        return std::nullopt;
    }
    configs.push_back(LogicalMonitorConfig{x, y, scale, 0, false, {{connector, modeID}}});
    // Taken over the new monitor as well as the others, since either may hold the leftmost or
    // topmost edge. One common shift keeps all relative positions.
    int left = INT_MAX;
    int top = INT_MAX;
    for (const auto& config : configs) {
        left = std::min(left, config.x);
        top = std::min(top, config.y);
    }
    for (auto& config : configs) {
        config.x -= left;
        config.y -= top;
    }
    return configs;
}

// The strict comparison lets the earlier entry win a tie: for 1.375 with 1.25 listed before 1.5,
// both lie 0.125 away and 1.25 stays.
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

// Unlike placedBeside, this also works when no other monitor is kept, and it takes `modeID` and
// `scale` as given. Positions are not shifted.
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
        auto config = unchanged(logical, connector);
        if (!config) {
            continue;
        }
        for (const auto& [c, mode] : config->monitors) {
            // The lookup cannot give null here, as unchanged() lists only connectors it found
            // among the monitors.
            if (monitor(c)->builtIn && !builtInTop) {
                builtInTop = logical.y;
            }
        }
        if (logical.primary) {
            primaryTop = logical.y;
        }
        // Only kept logical monitors count, so the space held by `connector` itself is free again.
        // Widths of 1920 at x 0 and 2560 at x 1920 give 4480.
        right = std::max(right, logical.x + extent(logical).first);
        configs.push_back(std::move(*config));
    }
    const int top = builtInTop ? *builtInTop : primaryTop ? *primaryTop : 0;
    // Without any other monitor, ours has to be the primary one.
    configs.push_back(LogicalMonitorConfig{right, top, scale, 0, configs.empty(), {{connector, modeID}}});
    return configs;
}

} // namespace orvane::sender::mutter
