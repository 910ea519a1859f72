#pragma once

#include "sender/x11/X11DisplayPlatform.h"

#include <string>

namespace orvane::sender::x11 {

// The virtual display as a private X server (Xvfb) of exactly the display's pixel size, with its
// own display number, its own authority cookie and no TCP listener; its one output shows the
// monitor "Orvane" and carries the display's EDID. Programs run on it with the DISPLAY (and
// XAUTHORITY) that the display's connection() reports. For Wayland sessions, CI, and a separate
// screen. The display ends when that server exits.
class HeadlessDisplayPlatform : public X11DisplayPlatform {
public:
    // `executable` is the X server program to run.
    explicit HeadlessDisplayPlatform(std::shared_ptr<platform::TaskCancellation> cancellation = nullptr,
                                     std::string executable = "Xvfb");

    // None, with the reason logged, when the server cannot be started.
    std::unique_ptr<sender::PlatformVirtualDisplay>
    createDisplay(const sender::VirtualDisplayDescriptor& descriptor,
                  const platform::TaskCancellation& cancellation) override;

private:
    const std::string executable_;
};

} // namespace orvane::sender::x11
