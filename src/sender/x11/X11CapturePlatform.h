#pragma once

#include "sender/CapturePlatform.h"

#include <memory>
#include <mutex>
#include <string>

namespace orvane::platform {
class TaskCancellation;
}

namespace orvane::platform::x11 {
class X11Connection;
}

namespace orvane::sender::x11 {

// Captures RandR monitors of one X server. A display's identifier is the atom of its monitor's
// name, so the virtual display "Orvane" is found under the identifier its backend reports.
// Recording the screen needs no permission on X11.
class X11CapturePlatform : public sender::CapturePlatform {
public:
    // `displayName` and `authorityFile` as for platform::x11::X11Connection. Sleeps end early through
    // `cancellation` when given. Without `useSharedPixmaps` streams read changed rows instead of
    // having the server copy changed areas into shared pixmaps (as on servers that have none).
    explicit X11CapturePlatform(std::string displayName, std::string authorityFile = {},
                                std::shared_ptr<platform::TaskCancellation> cancellation = nullptr,
                                bool useSharedPixmaps = true);
    ~X11CapturePlatform() override;

    bool screenCaptureAllowed() override { return true; }
    void requestScreenCaptureAccess() override {}
    std::vector<std::uint32_t> shareableDisplays() override;
    std::shared_ptr<sender::CaptureStream>
    createStream(std::uint32_t displayID, const sender::CaptureConfiguration& configuration,
                 std::weak_ptr<sender::CaptureStreamDelegate> delegate) override;

private:
    const std::string displayName_;
    const std::string authorityFile_;
    const bool useSharedPixmaps_;
    std::mutex mutex_;
    std::unique_ptr<platform::x11::X11Connection> connection_;
};

} // namespace orvane::sender::x11
