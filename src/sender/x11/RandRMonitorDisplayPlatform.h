#pragma once

#include "sender/x11/X11DisplayPlatform.h"

#include <string>

namespace orvane::sender::x11 {

// The virtual display as a RandR 1.5 monitor of the user's own X server: the screen grows to the
// right of the existing monitors by the display's pixel size, and the monitor "Orvane" takes that
// space with the display's physical size. Programs and Qt see it as one more screen. Releasing it
// removes the monitor and gives the space back.
class RandRMonitorDisplayPlatform : public X11DisplayPlatform {
public:
    // `displayName` empty means $DISPLAY.
    explicit RandRMonitorDisplayPlatform(std::string displayName = {}, std::string authorityFile = {},
                                         std::shared_ptr<platform::TaskCancellation> cancellation = nullptr);

    // None, with the reason logged, when the server has no RandR 1.5 or its screen cannot grow.
    std::unique_ptr<sender::PlatformVirtualDisplay>
    createDisplay(const sender::VirtualDisplayDescriptor& descriptor) override;

private:
    const std::string displayName_;
    const std::string authorityFile_;
};

} // namespace orvane::sender::x11
