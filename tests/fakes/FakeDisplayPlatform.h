#pragma once

#include "link/PanelGeometry.h"
#include "sender/DisplayPlatform.h"
#include "sender/DisplayShape.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane::fakes {

// The display platform of the tests: it records what it is asked, lists its modes from the look
// the test chooses, and records sleeps instead of sleeping.
class FakeDisplayPlatform : public sender::DisplayPlatform {
public:
    // The HiDPI mode a display lists for a receiver's panel and shape.
    static sender::DisplayMode modeFor(const link::PanelGeometry& panel, sender::DisplayShape shape);

    std::unique_ptr<sender::PlatformVirtualDisplay>
    createDisplay(const sender::VirtualDisplayDescriptor& descriptor,
                  const platform::TaskCancellation& cancellation) override;
    std::vector<sender::DisplayMode> allModes(std::uint32_t displayID) override;
    std::optional<sender::DisplayMode> currentMode(std::uint32_t displayID) override;
    std::int32_t setMode(std::uint32_t displayID, const sender::DisplayMode& mode) override;
    // Records the sleep, runs onSleep, then ends with the cancellation if the caller was cancelled.
    void sleep(std::chrono::milliseconds duration, const platform::TaskCancellation& cancellation) override;

    // Calls the termination handler of the last display made, as the system would.
    void terminateLastDisplay(sender::DisplayTermination why = sender::DisplayTermination::failed);

    bool refuseCreation = false;
    bool rejectSettings = false;
    std::uint32_t nextDisplayID = 5;
    sender::DisplayConnection connection{":7", "/run/test/Xauthority"};
    std::vector<sender::VirtualDisplayDescriptor> descriptors;
    std::vector<sender::VirtualDisplaySettings> settings;
    // Displays made and not yet released; a worker may release the last one.
    std::atomic<int> liveDisplays = 0;

    // The modes listed from the given look on (counted from 1); before it none.
    std::vector<sender::DisplayMode> modes;
    int listedFromLook = 1;
    int looks = 0;
    std::optional<sender::DisplayMode> current;
    std::vector<sender::DisplayMode> modesSet;
    std::int32_t setModeResult = 0;
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void()> onSleep;
    // Runs inside createDisplay with the caller's cancellation (a creation that waits).
    std::function<void(const platform::TaskCancellation&)> onCreate;
    std::vector<std::uint32_t> idsAsked;
};

} // namespace orvane::fakes
