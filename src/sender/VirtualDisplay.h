#pragma once

#include "link/PanelGeometry.h"
#include "platform/TaskCancellation.h"
#include "sender/DisplayPlatform.h"
#include "sender/DisplayShape.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane::sender {

// The extra screen shaped after the receiver's panel. It exists from a successful create until
// its last owner releases it; releasing it removes the display. It is shared so that a worker
// can run applyMode while its owner lets go. create, applyMode and modeDescription block while
// the system works: call them from one thread at a time; the waiting ones end with
// platform::CancellationError soon after the caller's cancellation.
class VirtualDisplay {
public:
    struct Size {
        std::int64_t width = 0;
        std::int64_t height = 0;
        bool operator==(const Size&) const = default;
    };

    // Throws VirtualDisplayError (creationFailed or settingsRejected) or platform::CancellationError.
    // `onTermination` runs on the display's own serial queue when the system ends the display by
    // itself.
    static std::shared_ptr<VirtualDisplay>
    create(std::shared_ptr<DisplayPlatform> platform, const link::PanelGeometry& panel, DisplayShape shape,
           std::function<void(DisplayTermination)> onTermination,
           const platform::TaskCancellation& cancellation = platform::TaskCancellation::none());
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Waits for the HiDPI mode of pixelSize at refreshRate and switches to it. Throws
    // VirtualDisplayError (modeUnavailable) or, once cancelled, platform::CancellationError.
    void applyMode(const platform::TaskCancellation& cancellation = platform::TaskCancellation::none());
    // The pixel size of the current mode; none when the system reports no mode.
    std::optional<Size> currentPixelSize() const;
    // "1728 × 1080 HiDPI · 120 Hz", or "—" without a current mode.
    std::string modeDescription() const;

    std::uint32_t displayID() const { return displayID_; }
    const link::PanelGeometry& panel() const { return panel_; }
    DisplayShape shape() const { return shape_; }
    double refreshRate() const { return refreshRate_; }
    Size pointSize() const { return pointSize_; }
    Size pixelSize() const { return pixelSize_; }
    // Where programs and the capture reach the display.
    DisplayConnection connection() const { return display_->connection(); }

    // The descriptor create passes to the platform (without queue and handler).
    static VirtualDisplayDescriptor descriptor(const link::PanelGeometry& panel, DisplayShape shape);
    // The settings create applies.
    static VirtualDisplaySettings settings(const link::PanelGeometry& panel, DisplayShape shape);

private:
    VirtualDisplay(std::shared_ptr<DisplayPlatform> platform, const link::PanelGeometry& panel,
                   DisplayShape shape);

    std::shared_ptr<DisplayPlatform> platform_;
    link::PanelGeometry panel_;
    DisplayShape shape_;
    double refreshRate_ = 0;
    Size pointSize_;
    Size pixelSize_;
    std::uint32_t displayID_ = 0;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::unique_ptr<PlatformVirtualDisplay> display_;
};

} // namespace orvane::sender
