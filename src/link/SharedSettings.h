#pragma once

#include <cstdint>

namespace orvane::link {

// The four settings kept equal on both machines. The settings record carries them;
// reading and writing them in the user-defaults store belongs to the app layer.
struct SharedSettings {
    bool showsStatistics = false;
    bool smoothMotion = true;
    bool fixedRefreshRate = true;
    std::int64_t smoothMotionFloorMillis = 20;

    bool operator==(const SharedSettings&) const = default;
};

} // namespace orvane::link
