#pragma once

#include "sender/x11/RandRMonitorDisplayPlatform.h"

#include <string>

namespace orvane::sender::x11 {

// The virtual display as an output of the user's own X server that nothing is plugged into (a
// VIRTUAL output of the Intel driver, a DUMMY output of the dummy driver, an unused connector),
// driven by a CRTC that had nothing to do: the screen grows right of the existing monitors, the
// output gets a mode of the display's size there, and the monitor "Orvane" is that output's. The
// pointer and windows can enter it as they enter any screen. Releasing it turns the output off,
// removes the mode and gives the space back.
//
// Where no output has a free CRTC (or none takes the mode), the display is a RandR monitor as
// RandRMonitorDisplayPlatform makes it, and a "display" line says so once.
class OutputDisplayPlatform : public RandRMonitorDisplayPlatform {
public:
    // `displayName` empty means $DISPLAY.
    explicit OutputDisplayPlatform(std::string displayName = {}, std::string authorityFile = {},
                                   std::shared_ptr<platform::TaskCancellation> cancellation = nullptr);

    // None, with the reason logged, when the server has no RandR 1.5 or its screen cannot grow.
    std::unique_ptr<sender::PlatformVirtualDisplay>
    createDisplay(const sender::VirtualDisplayDescriptor& descriptor,
                  const platform::TaskCancellation& cancellation) override;
};

} // namespace orvane::sender::x11
