#pragma once

#include "sender/DisplayPlatform.h"

#include <memory>
#include <mutex>
#include <vector>

namespace orvane::platform {
class TaskCancellation;
}

namespace orvane::sender::x11 {

class X11VirtualMonitor;

// What both X11 backends share: displays are RandR monitors named "Orvane" (their identifier is
// the atom of that name), their modes are kept by the monitor objects, and sleeps end early
// through the cancellation when one is given. Subclasses decide where the monitor goes.
class X11DisplayPlatform : public sender::DisplayPlatform {
public:
    explicit X11DisplayPlatform(std::shared_ptr<platform::TaskCancellation> cancellation = nullptr);
    ~X11DisplayPlatform() override;

    std::vector<sender::DisplayMode> allModes(std::uint32_t displayID) override;
    std::optional<sender::DisplayMode> currentMode(std::uint32_t displayID) override;
    std::int32_t setMode(std::uint32_t displayID, const sender::DisplayMode& mode) override;
    void sleep(std::chrono::milliseconds duration, const platform::TaskCancellation& cancellation) override;

protected:
    // Wraps a made monitor so that the mode operations find it until it is released.
    std::unique_ptr<sender::PlatformVirtualDisplay> track(std::unique_ptr<X11VirtualMonitor> monitor);
    static void logDescriptor(const sender::VirtualDisplayDescriptor& descriptor, const std::string& where,
                              bool edid);

private:
    class Tracked;
    struct Registry;
    std::shared_ptr<Registry> registry_;
    std::shared_ptr<platform::TaskCancellation> cancellation_;
};

} // namespace orvane::sender::x11
