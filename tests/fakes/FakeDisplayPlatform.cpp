/*
 * Plays the display system from plain fields: calls note what they were asked and answer with what
 * the test has set. The displays made here work through a reference to the platform, so it must
 * outlive them. Mode calls record the display's id but answer alike for every id.
 */
#include "fakes/FakeDisplayPlatform.h"

#include "fakes/RecordedSleep.h"
#include "platform/TaskCancellation.h"

#include <algorithm>

namespace orvane::fakes {

sender::DisplayMode FakeDisplayPlatform::modeFor(const link::PanelGeometry& panel,
                                                 sender::DisplayShape shape) {
    const auto visible = sender::visibleHeight(panel, shape);
    // A width of 2000 at scale 2 gives 2000 and then 4000; a refresh rate of 144 is capped at 120.
    return {panel.width,
            visible,
            panel.width * panel.scale,
            visible * panel.scale,
            static_cast<double>(std::min<std::int64_t>(panel.refreshRate, 120)),
            true};
}

namespace {

class FakeVirtualDisplay : public sender::PlatformVirtualDisplay {
public:
    FakeVirtualDisplay(FakeDisplayPlatform& platform, std::uint32_t id)
        : platform_(platform)
        , id_(id) {
        ++platform_.liveDisplays;
    }
    ~FakeVirtualDisplay() override { --platform_.liveDisplays; }
    std::uint32_t displayID() const override { return id_; }
    bool applySettings(const sender::VirtualDisplaySettings& settings) override {
        // Noted before the answer, so rejected settings are listed too.
        platform_.settings.push_back(settings);
        return !platform_.rejectSettings;
    }
    sender::DisplayConnection connection() const override { return platform_.connection; }

private:
    FakeDisplayPlatform& platform_;
    std::uint32_t id_;
};

} // namespace

std::unique_ptr<sender::PlatformVirtualDisplay>
FakeDisplayPlatform::createDisplay(const sender::VirtualDisplayDescriptor& descriptor,
                                   const platform::TaskCancellation& cancellation) {
    // Stored ahead of the hook and the refusal, so an attempt that yields no display still counts
    // as the last descriptor.
    descriptors.push_back(descriptor);
    if (onCreate) {
        onCreate(cancellation);
    }
    if (refuseCreation) {
        return nullptr;
    }
    return std::make_unique<FakeVirtualDisplay>(*this, nextDisplayID);
}

std::vector<sender::DisplayMode> FakeDisplayPlatform::allModes(std::uint32_t displayID) {
    idsAsked.push_back(displayID);
    ++looks;
    // With listedFromLook 3, looks 1 and 2 return nothing and look 3 returns the modes.
    return looks < listedFromLook ? std::vector<sender::DisplayMode>{} : modes;
}

std::optional<sender::DisplayMode> FakeDisplayPlatform::currentMode(std::uint32_t displayID) {
    idsAsked.push_back(displayID);
    return current;
}

std::int32_t FakeDisplayPlatform::setMode(std::uint32_t displayID, const sender::DisplayMode& mode) {
    idsAsked.push_back(displayID);
    modesSet.push_back(mode);
    // Any result but 0 leaves the current mode as it was, though modesSet still holds the attempt.
    if (setModeResult == 0) {
        current = mode;
    }
    return setModeResult;
}

void FakeDisplayPlatform::sleep(std::chrono::milliseconds duration,
                                const platform::TaskCancellation& cancellation) {
    recordSleep(sleeps, onSleep, duration, cancellation);
}

void FakeDisplayPlatform::terminateLastDisplay(sender::DisplayTermination why) {
    // The handler comes from the stored descriptor, so it can be called even after the display
    // itself is released.
    if (!descriptors.empty() && descriptors.back().terminationHandler) {
        descriptors.back().terminationHandler(why);
    }
}

} // namespace orvane::fakes
