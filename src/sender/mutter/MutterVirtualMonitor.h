#pragma once

#include "sender/DisplayPlatform.h"
#include "sender/mutter/MonitorLayout.h"
#include "sender/mutter/MonitorStream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace orvane::platform {
class TaskCancellation;
}

namespace orvane::sender::mutter {

class FrameConsumer;
class MonitorRegistry;
class MutterLoop;
class ScreenCastSession;

// Where the user last put a virtual monitor of one platform beside the built-in screen (read back
// from mutter after every change of its configuration), so that the next monitor, made after a
// reconnection, goes there too. Only on the mutter loop's thread.
struct PlacementMemory {
    std::optional<MonitorLayout::Placement> placement;
};

// The virtual display as a virtual monitor of mutter: a screen-cast session recording a virtual
// monitor, and the PipeWire stream whose format makes the monitor exist. Creating it starts the
// session; applySettings connects the stream at the display's pixel size and highest refresh
// rate, waits for the monitor to appear and places it right of the other monitors at the
// display's scale, for this session only. Its identifier is the stream's PipeWire node.
// Releasing it stops the session and the monitor goes. When mutter ends the monitor by itself,
// the descriptor's termination handler runs on the descriptor's queue, once.
class MutterVirtualMonitor : public PlatformVirtualDisplay {
public:
    // Throws CaptureError(permissionDenied) when mutter refuses the session, platform::Error when
    // the session cannot be made or announces no stream, and the cancellation of a wait.
    MutterVirtualMonitor(std::shared_ptr<MutterLoop> loop, std::shared_ptr<MonitorRegistry> registry,
                         const VirtualDisplayDescriptor& descriptor,
                         std::shared_ptr<platform::TaskCancellation> cancellation,
                         std::shared_ptr<PlacementMemory> placements = nullptr);
    ~MutterVirtualMonitor() override;

    std::uint32_t displayID() const override { return nodeID_; }
    bool applySettings(const VirtualDisplaySettings& settings) override;
    // The Wayland display of the session, where programs reach the monitor.
    DisplayConnection connection() const override;

    // The monitor's modes as mutter lists them, each at scale 1 and at every whole scale mutter
    // supports for it; empty before the monitor appeared or after it ended.
    std::vector<DisplayMode> modes();
    std::optional<DisplayMode> currentMode();
    // Runs the monitor in that mode at the scale it implies: 0, or 1 when mutter refuses.
    std::int32_t setMode(const DisplayMode& mode);
    // Whether the monitor exists in mutter's configuration now, so that it can be captured.
    bool shareable();
    // The monitor's connector name ("Meta-1"), empty before it appeared.
    std::string connector();

    // Frames go to `consumer` from now on, starting with the latest; on the loop's thread.
    void attach(std::weak_ptr<FrameConsumer> consumer);
    void detach(const FrameConsumer* consumer);

private:
    void sleep(std::chrono::milliseconds duration);
    // On the loop's thread.
    void ended(const std::string& reason, DisplayTermination why);
    // The stream went in good order: the session's Closed may be on its way, which says why.
    void streamRemoved(const std::string& reason);
    // mutter, which closed the session, is still there and so is PipeWire.
    bool closedByTheDesktop();
    void frame(MonitorStream::Frame frame);
    bool place(double scale, const std::string& modeID, bool log = true);
    static int onMonitorsChanged(sd_bus_message* message, void* data, sd_bus_error* error);
    void monitorsChanged();

    const std::shared_ptr<MutterLoop> loop_;
    const std::shared_ptr<MonitorRegistry> registry_;
    const std::shared_ptr<platform::TaskCancellation> cancellation_;
    const std::shared_ptr<PlacementMemory> placements_;
    const VirtualDisplayDescriptor descriptor_;
    std::uint32_t nodeID_ = 0;

    // Only on the loop's thread.
    std::unique_ptr<ScreenCastSession> session_;
    std::unique_ptr<MonitorStream> stream_;
    std::optional<MonitorStream::Frame> latest_;
    std::weak_ptr<FrameConsumer> consumer_;
    std::vector<std::string> connectorsBefore_;
    std::string connector_;
    double placedScale_ = 0;
    std::string placedModeID_;
    bool ended_ = false;
    bool released_ = false;
    sd_bus_slot* monitorsChanged_ = nullptr;
};

} // namespace orvane::sender::mutter
