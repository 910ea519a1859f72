/*
 * Answers capture questions from the display platform's state: the displays on offer come from
 * walking its registry of virtual monitors, and the permission check is passed straight to it.
 */
#include "sender/mutter/MutterCapturePlatform.h"

#include "platform/TaskCancellation.h"
#include "sender/mutter/MonitorRegistry.h"
#include "sender/mutter/MutterCaptureStream.h"
#include "sender/mutter/MutterDisplayPlatform.h"
#include "sender/mutter/MutterVirtualMonitor.h"

#include <thread>

namespace orvane::sender::mutter {

MutterCapturePlatform::MutterCapturePlatform(std::shared_ptr<MutterDisplayPlatform> displays,
                                             std::shared_ptr<platform::TaskCancellation> cancellation)
    : CapturePlatform(std::move(cancellation))
    , displays_(std::move(displays)) {}

bool MutterCapturePlatform::screenCaptureAllowed() {
    return displays_->screenCastAllowed();
}

std::vector<std::uint32_t> MutterCapturePlatform::shareableDisplays() {
    std::vector<std::uint32_t> displays;
    // shareable() runs on the mutter loop's thread and waits for the answer, so this takes one
    // round trip per monitor.
    displays_->registry()->each([&](MutterVirtualMonitor& monitor) {
        if (monitor.shareable()) {
            displays.push_back(monitor.displayID());
        }
    });
    return displays;
}

std::shared_ptr<CaptureStream>
MutterCapturePlatform::createStream(std::uint32_t displayID, const CaptureConfiguration& configuration,
                                    std::weak_ptr<CaptureStreamDelegate> delegate) {
    // The ID isn't checked here. A stream for an unknown display is still created, and its start()
    // throws when the registry doesn't find the monitor.
    return MutterCaptureStream::create(displays_->registry(), displayID, configuration, std::move(delegate));
}

} // namespace orvane::sender::mutter
