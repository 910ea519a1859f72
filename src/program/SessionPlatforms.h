#pragma once

#include "app/AppModel.h"

#include <memory>

namespace orvane::platform {
class Defaults;
class TaskCancellation;
} // namespace orvane::platform

namespace orvane::program {

// What the application's sessions run on: the virtual display backend chosen as the
// "virtualDisplayBackend" user default or the desktop allows, the receiver's renderer into
// windows, and for the rest the sessions' and the model's own defaults.
class SessionPlatforms {
public:
    // Cancelling `cancellation` ends the backend's blocking steps early (at quit).
    static app::AppModel::Platforms make(const platform::Defaults& defaults,
                                         std::shared_ptr<platform::TaskCancellation> cancellation);
};

} // namespace orvane::program
