/*
 * Checks on plain data, with no mutter running, how MonitorLayout works out where a virtual
 * monitor goes. Each case builds a layout from the two helpers, asks for a placement and compares
 * the returned configuration with one worked out by hand. The first test covers the default place
 * right of the others, the second the choice of scale. The third chains two calls: the place read
 * from one layout by placementOf is handed to placedBeside on another, so an error in either shows
 * there.
 */
#include "sender/mutter/MonitorLayout.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvane::sender::mutter {
namespace {

using Config = MonitorLayout::LogicalMonitorConfig;

// The single mode is the current one, which gives the monitor a size, and its id is the connector
// with "-mode" added, as in "eDP-1-mode". The expected configurations below rely on that naming.
MonitorLayout::Monitor monitor(std::string connector, int width, int height, bool builtIn = false) {
    MonitorLayout::Monitor m;
    m.connector = std::move(connector);
    m.builtIn = builtIn;
    // Reads the name from m.connector, since the parameter has been moved from by now.
    m.modes.push_back({m.connector + "-mode", width, height, 60.0, {1.0, 2.0}, true});
    return m;
}

// Scale and transform are given apart from the mode, so a case can turn or scale a monitor without
// changing its pixel size.
MonitorLayout::LogicalMonitor logical(int x, int y, double scale, std::string connector, bool primary = false,
                                      std::uint32_t transform = 0) {
    return MonitorLayout::LogicalMonitor{x, y, scale, transform, primary, {std::move(connector)}};
}

TEST(MonitorLayout, PlacesTheMonitorRightOfTheOthers) {
    struct Case {
        std::string name;
        MonitorLayout layout;
        double scale;
        std::vector<Config> expected;
    };
    const auto ours = monitor("Meta-1", 3456, 2234);
    std::vector<Case> cases;
    {
        MonitorLayout l;
        l.monitors = {monitor("eDP-1", 2560, 1600, true), ours};
        l.logicalMonitors = {logical(0, 0, 1, "eDP-1", true), logical(2560, 0, 1, "Meta-1")};
        // Only the scale of our monitor changes, from 1 to the 2 asked for. In physical layout the
        // panel takes its full 2560 pixels, so the new monitor starts at x = 2560.
        cases.push_back({"physical layout: right of the built-in panel's pixels",
                         l,
                         2,
                         {{0, 0, 1, 0, true, {{"eDP-1", "eDP-1-mode"}}},
                          {2560, 0, 2, 0, false, {{"Meta-1", "Meta-1-mode"}}}}});
    }
    {
        MonitorLayout l;
        l.layoutMode = MonitorLayout::Mode::logical;
        l.monitors = {monitor("eDP-1", 2560, 1600, true), ours};
        l.logicalMonitors = {logical(0, 0, 2, "eDP-1", true), logical(1280, 0, 1, "Meta-1")};
        // 2560 pixels over scale 2 leave the panel 1280 wide, so ours starts at 1280. Its own
        // scale has no part in that.
        cases.push_back({"logical layout: the built-in panel takes its size over its scale",
                         l,
                         2,
                         {{0, 0, 2, 0, true, {{"eDP-1", "eDP-1-mode"}}},
                          {1280, 0, 2, 0, false, {{"Meta-1", "Meta-1-mode"}}}}});
    }
    {
        MonitorLayout l;
        l.monitors = {monitor("HDMI-1", 1920, 1080), monitor("eDP-1", 1920, 1200, true), ours};
        l.logicalMonitors = {logical(0, 0, 1, "HDMI-1", true), logical(1920, 300, 1, "eDP-1", false, 1)};
        // Transform 1 is a quarter turn, so the 1920 × 1200 panel is 1200 wide: 1920 + 1200 =
        // 3120. The height of 300 comes from the built-in panel although HDMI-1 is primary.
        cases.push_back({"right of every monitor, level with the built-in one, turned panels counted turned",
                         l,
                         1,
                         {{0, 0, 1, 0, true, {{"HDMI-1", "HDMI-1-mode"}}},
                          {1920, 300, 1, 1, false, {{"eDP-1", "eDP-1-mode"}}},
                          {3120, 300, 1, 0, false, {{"Meta-1", "Meta-1-mode"}}}}});
    }
    {
        MonitorLayout l;
        l.monitors = {monitor("DP-2", 1280, 800), ours};
        l.logicalMonitors = {logical(0, 100, 1, "DP-2", true)};
        // Ours has a mode but no logical monitor, and still gets an entry: x = 0 + 1280, and y =
        // 100 from the primary.
        cases.push_back({"no built-in monitor: level with the primary; ours was not placed yet",
                         l,
                         1,
                         {{0, 100, 1, 0, true, {{"DP-2", "DP-2-mode"}}},
                          {1280, 100, 1, 0, false, {{"Meta-1", "Meta-1-mode"}}}}});
    }
    {
        MonitorLayout l;
        l.monitors = {ours};
        l.logicalMonitors = {logical(500, 500, 1, "Meta-1")};
        // The old position (500, 500) is dropped, and ours becomes primary although it was not,
        // since a layout needs one primary monitor.
        cases.push_back(
            {"alone: at the origin and primary", l, 2, {{0, 0, 2, 0, true, {{"Meta-1", "Meta-1-mode"}}}}});
    }
    {
        MonitorLayout l;
        // HDMI-2 is connected but switched off: it has no current mode and no logical monitor. It
        // gets no entry and adds nothing to the width, so ours starts at 1600, not 3520.
        auto off = monitor("HDMI-2", 1920, 1080);
        off.modes[0].current = false;
        l.monitors = {monitor("eDP-1", 1600, 900, true), off, ours};
        l.logicalMonitors = {logical(0, 0, 1, "eDP-1", true)};
        cases.push_back({"monitors without a current mode are left off",
                         l,
                         1,
                         {{0, 0, 1, 0, true, {{"eDP-1", "eDP-1-mode"}}},
                          {1600, 0, 1, 0, false, {{"Meta-1", "Meta-1-mode"}}}}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto placed = c.layout.placedRightOfOthers("Meta-1", "Meta-1-mode", c.scale);
        ASSERT_TRUE(placed.has_value());
        // The sizes must agree before the loop indexes both lists. The comparison goes by index,
        // so the order counts as well: the others as they were, ours last.
        ASSERT_EQ(placed->size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const auto& got = (*placed)[i];
            const auto& want = c.expected[i];
            EXPECT_EQ(got.x, want.x) << i;
            EXPECT_EQ(got.y, want.y) << i;
            EXPECT_EQ(got.scale, want.scale) << i;
            EXPECT_EQ(got.transform, want.transform) << i;
            EXPECT_EQ(got.primary, want.primary) << i;
            EXPECT_EQ(got.monitors, want.monitors) << i;
        }
    }
    // A layout that does not know the connector gives no configuration, not an empty one.
    MonitorLayout empty;
    EXPECT_FALSE(empty.placedRightOfOthers("Meta-1", "m", 1).has_value());
}

TEST(MonitorLayout, PicksTheNearestSupportedScale) {
    MonitorLayout::MonitorMode mode{"m", 3456, 2234, 120, {1.0, 2.0, 3.0, 4.0}, true};
    // The nearest value wins, not the next one up or down: 2.4 is 0.4 from 2 and 0.6 from 3. A
    // wish beyond the list, such as 9, ends at its last value, 4.
    EXPECT_EQ(MonitorLayout::nearestScale(mode, 2), 2.0);
    EXPECT_EQ(MonitorLayout::nearestScale(mode, 1), 1.0);
    EXPECT_EQ(MonitorLayout::nearestScale(mode, 2.4), 2.0);
    EXPECT_EQ(MonitorLayout::nearestScale(mode, 9), 4.0);
    // With no supported scales to choose from the answer is 1, whatever was wished for.
    mode.supportedScales = {};
    EXPECT_EQ(MonitorLayout::nearestScale(mode, 2), 1.0);
}

// Where the user put the monitor beside the built-in panel is read back as a side and an offset
// along it, and a new monitor (of any size) goes to the same side, still touching the panel, with
// the layout starting at (0, 0) as mutter requires.
TEST(MonitorLayout, KeepsTheSideTheUserChose) {
    using Side = MonitorLayout::Placement::Side;
    // In "above, sticking out left" the new monitor would be at (-500, -800); moving both by (500,
    // 800) puts it at (0, 0) and the panel at (500, 800). In "right, reaching above" an offset of
    // -900 would leave an 800 high monitor 100 above the panel, so it is held at -799, where one
    // row still touches.
    struct Case {
        std::string name;
        int x, y;                           // where the user put the 1920 × 1080 monitor
        MonitorLayout::Placement placement; // as read back
        int newX, newY, builtInX, builtInY; // a 1280 × 800 monitor placed the same way
    };
    // The built-in panel is 2560 × 1600 at (0, 0), scale 1, physical layout.
    const Case cases[] = {
        {"right, lower", 2560, 200, {Side::right, 200}, 2560, 200, 0, 0},
        {"left, level", -1920, 0, {Side::left, 0}, 0, 0, 1280, 0},
        {"below, to the right", 300, 1600, {Side::below, 300}, 300, 1600, 0, 0},
        {"above, sticking out left", -500, -1080, {Side::above, -500}, 0, 0, 500, 800},
        {"right, reaching above", 2560, -900, {Side::right, -900}, 2560, 0, 0, 799},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorLayout user;
        user.monitors = {monitor("eDP-1", 2560, 1600, true), monitor("Meta-1", 1920, 1080)};
        // mutter keeps the layout at (0, 0): shift both as it would.
        const int dx = std::min(0, c.x);
        const int dy = std::min(0, c.y);
        // With c at (-500, -1080) the panel goes to (500, 1080) and the monitor to (0, 0). The
        // offset read back is still -500, as it is measured from the panel and not from the
        // origin.
        user.logicalMonitors = {logical(-dx, -dy, 1, "eDP-1", true),
                                logical(c.x - dx, c.y - dy, 1, "Meta-1")};
        const auto placement = user.placementOf("Meta-1");
        ASSERT_TRUE(placement);
        EXPECT_EQ(*placement, c.placement);

        MonitorLayout next;
        next.monitors = {monitor("eDP-1", 2560, 1600, true), monitor("Meta-2", 1280, 800)};
        // The monitor starts at the default place on the right, so the expected positions come
        // from the placement passed in and not from where it already was.
        next.logicalMonitors = {logical(0, 0, 1, "eDP-1", true), logical(2560, 0, 1, "Meta-2")};
        const auto configs = next.placedBeside("Meta-2", "Meta-2-mode", 1, *placement);
        ASSERT_TRUE(configs);
        EXPECT_EQ(*configs,
                  (std::vector<Config>{{c.builtInX, c.builtInY, 1, 0, true, {{"eDP-1", "eDP-1-mode"}}},
                                       {c.newX, c.newY, 1, 0, false, {{"Meta-2", "Meta-2-mode"}}}}));
    }
    // A monitor apart from the panel, or no panel to be beside: nothing to keep or apply.
    MonitorLayout apart;
    apart.monitors = {monitor("eDP-1", 2560, 1600, true), monitor("Meta-1", 1920, 1080)};
    apart.logicalMonitors = {logical(0, 0, 1, "eDP-1", true), logical(2560, 1600, 1, "Meta-1")};
    EXPECT_FALSE(apart.placementOf("Meta-1")); // corner to corner touches no edge
    MonitorLayout alone;
    alone.monitors = {monitor("Meta-1", 1920, 1080)};
    // This monitor is primary but not built in, and being primary does not make it a panel to be
    // placed beside.
    alone.logicalMonitors = {logical(0, 0, 1, "Meta-1", true)};
    EXPECT_FALSE(alone.placedBeside("Meta-1", "Meta-1-mode", 1, {Side::left, 0}));
    // In the logical layout the new monitor's size is its pixels over its scale.
    MonitorLayout logicalLayout;
    logicalLayout.layoutMode = MonitorLayout::Mode::logical;
    logicalLayout.monitors = {monitor("eDP-1", 2560, 1600, true), monitor("Meta-2", 3456, 2234)};
    logicalLayout.logicalMonitors = {logical(0, 0, 2, "eDP-1", true), logical(1280, 0, 2, "Meta-2")};
    // 3456 pixels over scale 2 are 1728, so the new monitor would start at -1728. Moving both
    // right by that much puts it at 0 and the panel at 1728.
    EXPECT_EQ(*logicalLayout.placedBeside("Meta-2", "Meta-2-mode", 2, {Side::left, 0}),
              (std::vector<Config>{{1728, 0, 2, 0, true, {{"eDP-1", "eDP-1-mode"}}},
                                   {0, 0, 2, 0, false, {{"Meta-2", "Meta-2-mode"}}}}));
}

} // namespace
} // namespace orvane::sender::mutter
