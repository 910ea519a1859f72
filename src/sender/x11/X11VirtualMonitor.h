#pragma once

#include "platform/WakeDescriptor.h"
#include "sender/DisplayPlatform.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::platform::x11 {
class X11Connection;
class XServerProcess;
} // namespace orvane::platform::x11

namespace orvane::sender::x11 {

class OutputScanout;

// A RandR 1.5 monitor named after the descriptor, the X form of a virtual display. Its modes are
// its pixel and point sizes at the rates asked for; switching mode resizes the monitor. With a
// scanout the monitor is an output's, and a CRTC shows the mode on that output, so that the
// pointer can enter it; without one it is a monitor over bare framebuffer. A thread of its own
// watches that the monitor (and the scanout) stays and the server lives, and reports the end of
// any once, through the descriptor's termination handler on the descriptor's queue. Releasing
// the object removes the monitor, turns the output off, gives back the screen space it added,
// and lets go of a private server, which ends unless someone else keeps it.
class X11VirtualMonitor : public sender::PlatformVirtualDisplay {
public:
    struct Placement {
        int x = 0;
        int y = 0;
        // The outputs the monitor shows (a private server's one output, a scanout's), or none.
        std::vector<unsigned long> outputs;
        // The output and CRTC that show the monitor, or none.
        std::shared_ptr<OutputScanout> scanout;
        // The screen size before the monitor's space was added, to be restored on release.
        std::optional<std::pair<int, int>> restoreScreen;
        std::pair<int, int> restoreScreenMillimeters{0, 0};
    };

    // Adds the monitor; throws platform::x11::X11Error. `server` is the private server it lives on,
    // if any; the monitor keeps it running while it exists.
    X11VirtualMonitor(std::unique_ptr<platform::x11::X11Connection> connection,
                      std::shared_ptr<platform::x11::XServerProcess> server,
                      sender::VirtualDisplayDescriptor descriptor, Placement placement,
                      std::string authorityFile);
    ~X11VirtualMonitor() override;

    std::uint32_t displayID() const override { return displayID_; }
    bool applySettings(const sender::VirtualDisplaySettings& settings) override;
    sender::DisplayConnection connection() const override;

    std::vector<sender::DisplayMode> modes() const;
    std::optional<sender::DisplayMode> currentMode() const;
    // 0, or the X error code.
    std::int32_t setMode(const sender::DisplayMode& mode);

private:
    void reportTermination();
    int setMonitor(int width, int height, double refreshRate);
    // Takes the monitor and the scanout off the server and gives the space back; with mutex_ held.
    void removeFromServer();

    const sender::VirtualDisplayDescriptor descriptor_;
    const std::string authorityFile_;
    std::shared_ptr<platform::x11::XServerProcess> server_;
    std::string displayName_;
    std::uint32_t displayID_ = 0;

    mutable std::mutex mutex_; // the connection and the mode state
    std::unique_ptr<platform::x11::X11Connection> connection_;
    Placement placement_;
    std::pair<int, int> screenWeSet_{0, 0};
    int width_ = 0;
    int height_ = 0;
    // The rate the scanout's mode runs at; until a mode is set, 60 Hz.
    double refreshRate_ = 60;
    std::vector<sender::DisplayMode> modes_;
    std::optional<sender::DisplayMode> current_;

    std::atomic<bool> terminated_{false};
    std::atomic<bool> releasing_{false};
    std::atomic<bool> serverGone_{false};
    platform::WakeDescriptor wake_;
    std::thread watcher_;
};

} // namespace orvane::sender::x11
