/*
 * Puts together what the sessions run on. The user default leads to a backend choice, the backend
 * gives the sender its displays and captures, and the receiver gets the window renderer. The name
 * returned is that of the backend really made, which after a failure differs from the one chosen.
 */
#include "program/SessionPlatforms.h"

#include "platform/Error.h"
#include "platform/Log.h"
#include "program/DisplayBackends.h"
#include "program/ReceiverPipelines.h"

#include <string>

namespace orvane::program {

SessionPlatforms::Made SessionPlatforms::make(const platform::Defaults& defaults,
                                              std::shared_ptr<platform::TaskCancellation> cancellation) {
    using platform::Log;
    using platform::LogCategory;

    const auto choice =
        DisplayBackends::choose(DisplayBackends::userDefault(defaults),
                                "the user default \"" + std::string(DisplayBackends::userDefaultKey) + "\"");
    DisplayBackends::Platforms backend;
    // One platform::Error is absorbed by falling back to headless. The second attempt stands
    // outside the try block, so its error reaches the caller.
    try {
        backend = DisplayBackends::make(choice.name(), {}, cancellation);
    } catch (const platform::Error& error) {
        // The private headless server needs nothing of the desktop.
        Log::error(LogCategory::display, std::string("Cannot use the virtual display backend ") +
                                             choice.name() + ": " + error.what() + "; using headless");
        backend = DisplayBackends::make("headless", {}, cancellation);
    }

    Made made;
    made.backend = backend.name;
    made.platforms.sender.displays = std::move(backend.display);
    made.platforms.sender.captures = std::move(backend.capture);
    made.platforms.receiver.makePipeline = windowPipelines();
    return made;
}

} // namespace orvane::program
