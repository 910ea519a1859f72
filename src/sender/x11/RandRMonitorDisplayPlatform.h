#pragma once

#include "sender/x11/X11DisplayPlatform.h"
#include "sender/x11/X11VirtualMonitor.h"

#include <atomic>
#include <memory>
#include <string>

namespace orvane::platform::x11 {
class X11Connection;
}

namespace orvane::sender::x11 {

// The virtual display as a RandR 1.5 monitor of the user's own X server: the screen grows to the
// right of the existing monitors by the display's pixel size, and the monitor "Orvane" takes that
// space with the display's physical size. Programs and Qt see it as one more screen, windows can
// be put there and it is captured; but no CRTC scans it out, and the server keeps the pointer
// out of it. Releasing it removes the monitor and gives the space back.
class RandRMonitorDisplayPlatform : public X11DisplayPlatform {
public:
    // `displayName` empty means $DISPLAY.
    explicit RandRMonitorDisplayPlatform(std::string displayName = {}, std::string authorityFile = {},
                                         std::shared_ptr<platform::TaskCancellation> cancellation = nullptr);

    // None, with the reason logged, when the server has no RandR 1.5 or its screen cannot grow.
    std::unique_ptr<sender::PlatformVirtualDisplay>
    createDisplay(const sender::VirtualDisplayDescriptor& descriptor,
                  const platform::TaskCancellation& cancellation) override;

protected:
    // A connection to a server with RandR 1.5 that can take a display of the descriptor's size;
    // throws platform::x11::X11Error.
    std::unique_ptr<platform::x11::X11Connection>
    connect(const sender::VirtualDisplayDescriptor& descriptor) const;
    // Right of every monitor there is (a stale one of the descriptor's name excepted), at the top,
    // remembering the screen's size to give back.
    static X11VirtualMonitor::Placement
    placementRightOfEverything(platform::x11::X11Connection& connection,
                               const sender::VirtualDisplayDescriptor& descriptor);
    // The monitor, with `why` (when not empty) saying why it is no output of its own. The first
    // monitor made logs, once, that the pointer cannot enter it.
    std::unique_ptr<sender::PlatformVirtualDisplay>
    createMonitor(const sender::VirtualDisplayDescriptor& descriptor, const std::string& why);

    const std::string& authorityFile() const { return authorityFile_; }

private:
    const std::string displayName_;
    const std::string authorityFile_;
    std::atomic<bool> pointerNoteLogged_{false};
};

} // namespace orvane::sender::x11
