#include "program/SessionPlatforms.h"

#include "app/DisplayBackends.h"
#include "platform/Error.h"
#include "platform/Log.h"

#include <string>

namespace orvane::program {

app::AppModel::Platforms SessionPlatforms::make(const platform::Defaults& defaults,
                                                std::shared_ptr<platform::TaskCancellation> cancellation) {
    using platform::Log;
    using platform::LogCategory;

    const auto choice = app::DisplayBackends::choose(
        app::DisplayBackends::userDefault(defaults),
        "the user default \"" + std::string(app::DisplayBackends::userDefaultKey) + "\"");
    app::DisplayBackends::Platforms backend;
    try {
        backend = app::DisplayBackends::make(choice.name(), {}, cancellation);
    } catch (const platform::Error& error) {
        // The private headless server needs nothing of the desktop.
        Log::error(LogCategory::display, std::string("Cannot use the virtual display backend ") +
                                             choice.name() + ": " + error.what() + "; using headless");
        backend = app::DisplayBackends::make("headless", {}, cancellation);
    }

    app::AppModel::Platforms platforms;
    platforms.sender.displays = std::move(backend.display);
    platforms.sender.captures = std::move(backend.capture);
    return platforms;
}

} // namespace orvane::program
