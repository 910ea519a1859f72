#pragma once

#include "sender/x11/X11DisplayPlatform.h"

#include <memory>
#include <mutex>
#include <string>

namespace orvane::platform::x11 {
class XServerProcess;
}

namespace orvane::sender::x11 {

// The virtual display as a private X server (Xvfb) with its own display number, its own
// authority cookie and no TCP listener; its one output shows the monitor "Orvane" and carries the
// display's EDID. Programs run on it with the DISPLAY (and XAUTHORITY) that the display's
// connection() reports. For Wayland sessions, CI, and a separate screen.
//
// The server outlives the displays made on it: the platform keeps it running, so that the
// programs on it survive a stop, a start and a resize, and its display number and authority file
// stay the same. A display of another size is a monitor of that size on the same server. Xvfb
// cannot grow past the size it started with, so a larger display, or one after the server ended,
// gets a new server (the log says that the programs on the old one were closed); the connection
// of its displays then differs. A display ends when its server exits.
class HeadlessDisplayPlatform : public X11DisplayPlatform {
public:
    // `executable` is the X server program to run.
    explicit HeadlessDisplayPlatform(std::shared_ptr<platform::TaskCancellation> cancellation = nullptr,
                                     std::string executable = "Xvfb");
    ~HeadlessDisplayPlatform() override;

    // None, with the reason logged, when the server cannot be started.
    std::unique_ptr<sender::PlatformVirtualDisplay>
    createDisplay(const sender::VirtualDisplayDescriptor& descriptor,
                  const platform::TaskCancellation& cancellation) override;

private:
    // The running server that can hold a display of this size, started (or replaced) if need be.
    std::shared_ptr<platform::x11::XServerProcess>
    serverFor(const sender::VirtualDisplayDescriptor& descriptor, int width, int height,
              const platform::TaskCancellation& cancellation);

    const std::string executable_;
    std::mutex mutex_; // the server and its size
    std::shared_ptr<platform::x11::XServerProcess> server_;
    int serverWidth_ = 0;
    int serverHeight_ = 0;
};

} // namespace orvane::sender::x11
