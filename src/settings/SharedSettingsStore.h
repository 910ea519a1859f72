#pragma once

#include "link/SharedSettings.h"
#include "platform/Defaults.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace orvane::settings {

// Reads and writes the four shared settings in the user-defaults store.
//
// | key                       | type    | when absent | a stored value is read as                        |
// | "showsStatistics"         | boolean | false       | a plain boolean read (anything else is false)    |
// | "smoothMotion"            | boolean | true        | the value if it is a boolean, else true          |
// | "fixedRefreshRate"        | boolean | true        | the value if it is a boolean, else true          |
// | "smoothMotionFloorMillis" | integer | 20          | the value if it is one of the floor choices,     |
// |                           |         |             | else 20                                          |
//
// Values of the wrong type or out of range are left in the store; the next write replaces them.
class SharedSettingsStore {
public:
    static constexpr std::string_view showsStatisticsKey = "showsStatistics";
    static constexpr std::string_view smoothMotionKey = "smoothMotion";
    static constexpr std::string_view fixedRefreshRateKey = "fixedRefreshRate";
    static constexpr std::string_view smoothMotionFloorMillisKey = "smoothMotionFloorMillis";

    static link::SharedSettings load(const platform::Defaults& defaults);
    // Sets "showsStatistics", "smoothMotion", "fixedRefreshRate" (booleans) and then
    // "smoothMotionFloorMillis" (an integer), in that order.
    static void store(const link::SharedSettings& settings, platform::Defaults& defaults);
};

// The allowed values of smoothMotionFloorMillis, in the order the Settings window offers them;
// 0 means adaptive.
inline constexpr std::array<std::int64_t, 5> smoothMotionFloorChoices{0, 10, 20, 25, 30};

} // namespace orvane::settings
