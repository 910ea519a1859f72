#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {
class SerialQueue;
class TaskCancellation;
} // namespace orvane::platform

namespace orvane::sender {

// A point in CIE 1931 xy chromaticity coordinates.
struct Chromaticity {
    double x = 0;
    double y = 0;
    bool operator==(const Chromaticity&) const = default;
};

// Why the system ended a virtual display by itself.
enum class DisplayTermination {
    // Something broke (the display server or the stream went away): a new display may do.
    failed,
    // The desktop's own stop (GNOME's screen-sharing indicator, or another program closing the
    // screen-cast session): the user's wish, which a new display would go against.
    stoppedByDesktop,
};

// What a virtual display is made from.
struct VirtualDisplayDescriptor {
    // The serial queue the termination handler runs on.
    std::shared_ptr<platform::SerialQueue> queue;
    std::string name;
    std::uint32_t maxPixelsWide = 0;
    std::uint32_t maxPixelsHigh = 0;
    double widthMillimeters = 0;
    double heightMillimeters = 0;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t serialNum = 0;
    Chromaticity redPrimary;
    Chromaticity greenPrimary;
    Chromaticity bluePrimary;
    Chromaticity whitePoint;
    // Called on `queue` when the system ends the display by itself.
    std::function<void(DisplayTermination)> terminationHandler;
};

// One mode the display is asked to offer, in points.
struct VirtualDisplayModeRequest {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double refreshRate = 0;
    bool operator==(const VirtualDisplayModeRequest&) const = default;
};

struct VirtualDisplaySettings {
    bool hiDPI = false;
    std::vector<VirtualDisplayModeRequest> modes;
};

// A display mode as the system lists it.
struct DisplayMode {
    std::int64_t width = 0; // points
    std::int64_t height = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double refreshRate = 0;
    bool usableForDesktop = true;

    // Equal sizes in points and pixels and refresh rates less than 0.5 Hz apart.
    bool sameMode(const DisplayMode& other) const;
};

// Where programs and the capture reach a display: for X11 the DISPLAY string and, for a private
// server, the authority file its clients need.
struct DisplayConnection {
    std::string name;
    std::string authorityFile;
    // A display server of its own, not part of the user's desktop: programs reach it only when
    // started with its name and authority.
    bool separate = false;
    bool operator==(const DisplayConnection&) const = default;
};

// The platform's virtual display object; releasing it removes the display.
class PlatformVirtualDisplay {
public:
    virtual ~PlatformVirtualDisplay() = default;
    virtual std::uint32_t displayID() const = 0;
    // True when the system accepts the modes.
    virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
    virtual DisplayConnection connection() const = 0;
};

// The display operations VirtualDisplay needs; every one blocks until the system answered.
class DisplayPlatform {
public:
    virtual ~DisplayPlatform() = default;
    // None when the system refuses the descriptor. A creation that waits ends with
    // platform::CancellationError soon after `cancellation` is cancelled.
    virtual std::unique_ptr<PlatformVirtualDisplay>
    createDisplay(const VirtualDisplayDescriptor& descriptor,
                  const platform::TaskCancellation& cancellation) = 0;
    // Every mode of the display, HiDPI duplicates included; empty when there are none.
    virtual std::vector<DisplayMode> allModes(std::uint32_t displayID) = 0;
    virtual std::optional<DisplayMode> currentMode(std::uint32_t displayID) = 0;
    // Switches the display to the mode for this login session: 0, or the system's error code.
    virtual std::int32_t setMode(std::uint32_t displayID, const DisplayMode& mode) = 0;
    // Waits, or throws platform::CancellationError as soon as `cancellation` is cancelled.
    virtual void sleep(std::chrono::milliseconds duration,
                       const platform::TaskCancellation& cancellation) = 0;
};

} // namespace orvane::sender
