#pragma once

#include "link/SharedSettings.h"

namespace orvane::tools {

// The shared settings a sending orvane-link starts with: those of the application's
// user-defaults store, read by the same rules as the application (a fresh machine gives
// smoothMotion and fixedRefreshRate on, statistics off, floor 20).
class ToolSettings {
public:
    static link::SharedSettings load();
};

} // namespace orvane::tools
