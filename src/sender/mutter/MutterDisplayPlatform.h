#pragma once

#include "sender/DisplayPlatform.h"

#include <memory>
#include <string>

namespace orvane::platform {
class TaskCancellation;
}

namespace orvane::sender::mutter {

class MonitorRegistry;
class MutterLoop;
struct PlacementMemory;

// Virtual displays as virtual monitors of mutter (GNOME on Wayland), made through its screen
// cast on the session bus and kept alive by a PipeWire stream; see MutterVirtualMonitor. The
// platform owns the thread that talks to mutter (MutterLoop); MutterCapturePlatform captures
// the displays it made.
class MutterDisplayPlatform : public DisplayPlatform {
public:
    struct Availability {
        bool available = false;
        // Why not, when not available: "no org.gnome.Mutter.ScreenCast on the session bus", ...
        std::string reason;
        // Available, but mutter refuses this process its sessions: making a display fails with
        // CaptureError(permissionDenied).
        bool permissionDenied = false;
    };

    // Whether this process can make mutter's virtual monitors: a session bus, mutter's
    // ScreenCast (with RecordVirtual) and DisplayConfig on it, and PipeWire's socket. Asks the
    // bus and opens one screen-cast session, which it stops at once; takes a few milliseconds,
    // at most about two seconds when mutter does not answer.
    static Availability probe();

    // Connects to the session bus; throws platform::Error saying why it cannot. Waits end early
    // through `cancellation` when given.
    explicit MutterDisplayPlatform(std::shared_ptr<platform::TaskCancellation> cancellation = nullptr);
    ~MutterDisplayPlatform() override;

    // None, with the reason logged, when mutter cannot make the monitor; throws
    // CaptureError(permissionDenied) when mutter refuses the screen-cast session.
    std::unique_ptr<PlatformVirtualDisplay>
    createDisplay(const VirtualDisplayDescriptor& descriptor,
                  const platform::TaskCancellation& cancellation) override;
    std::vector<DisplayMode> allModes(std::uint32_t displayID) override;
    std::optional<DisplayMode> currentMode(std::uint32_t displayID) override;
    std::int32_t setMode(std::uint32_t displayID, const DisplayMode& mode) override;
    void sleep(std::chrono::milliseconds duration, const platform::TaskCancellation& cancellation) override;

    // For MutterCapturePlatform.
    const std::shared_ptr<MonitorRegistry>& registry() const { return registry_; }
    // True unless mutter refuses this process screen-cast sessions.
    bool screenCastAllowed();

private:
    std::shared_ptr<platform::TaskCancellation> cancellation_;
    std::shared_ptr<MonitorRegistry> registry_;
    std::shared_ptr<MutterLoop> loop_;
    // Shared by the monitors it makes, on the loop's thread.
    std::shared_ptr<PlacementMemory> placements_;
};

} // namespace orvane::sender::mutter
