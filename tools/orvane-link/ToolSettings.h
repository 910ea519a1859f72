#pragma once

#include "link/SharedSettings.h"
#include "platform/Defaults.h"

#include <memory>

namespace orvane::tools {

// The shared settings a sending orvane-link starts with: those of the application's
// user-defaults store, read by the same rules as the application (a fresh machine gives
// smoothMotion and fixedRefreshRate on, statistics off, floor 20).
class ToolSettings {
public:
    static link::SharedSettings load();
    // The application's user-defaults store as it is on disk now (empty when there is none).
    static std::unique_ptr<platform::Defaults> defaults();
};

} // namespace orvane::tools
