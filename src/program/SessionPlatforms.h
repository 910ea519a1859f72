#pragma once

#include "app/AppModel.h"

#include <memory>
#include <string>

namespace orvane::platform {
class Defaults;
class TaskCancellation;
} // namespace orvane::platform

namespace orvane::program {

// What the application's sessions run on: the virtual display backend chosen as the
// "virtualDisplayBackend" user default or the desktop allows, the receiver's GPU renderer into
// Qt windows (full screen, or the loopback window), and for the rest the sessions' and the
// model's own defaults.
class SessionPlatforms {
public:
    struct Made {
        app::AppModel::Platforms platforms;
        std::string backend; // the virtual display backend's name
    };
    // Cancelling `cancellation` ends the backend's blocking steps early (at quit).
    static Made make(const platform::Defaults& defaults,
                     std::shared_ptr<platform::TaskCancellation> cancellation);
};

} // namespace orvane::program
