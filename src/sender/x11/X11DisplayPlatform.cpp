#include "sender/x11/X11DisplayPlatform.h"

#include "platform/Log.h"
#include "platform/TaskCancellation.h"
#include "sender/x11/X11VirtualMonitor.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace orvane::sender::x11 {

// The live monitors, newest last; shared with the wrappers, which may outlive the platform.
struct X11DisplayPlatform::Registry {
    std::mutex mutex;
    std::vector<X11VirtualMonitor*> monitors;

    // Called with the lock held; the newest display of an identifier wins.
    X11VirtualMonitor* find(std::uint32_t id) {
        // Walks from the back, so with identifiers 7, 9, 7 a search for 7 gives the third entry.
        // Once that one is removed, the first is found again.
        for (auto it = monitors.rbegin(); it != monitors.rend(); ++it) {
            if ((*it)->displayID() == id) {
                return *it;
            }
        }
        return nullptr;
    }
};

class X11DisplayPlatform::Tracked : public sender::PlatformVirtualDisplay {
public:
    Tracked(std::shared_ptr<Registry> registry, std::unique_ptr<X11VirtualMonitor> monitor)
        : registry_(std::move(registry))
        , monitor_(std::move(monitor)) {
        std::lock_guard lock(registry_->mutex);
        registry_->monitors.push_back(monitor_.get());
    }
    ~Tracked() override {
        {
            // Waits for a running mode query to finish; after the erase no new one can reach this
            // monitor.
            std::lock_guard lock(registry_->mutex);
            auto& list = registry_->monitors;
            list.erase(std::remove(list.begin(), list.end(), monitor_.get()), list.end());
        }
        // Destroyed only after the entry is gone and outside the lock, so tearing it down does not
        // hold up queries for other displays.
        monitor_.reset();
    }
    std::uint32_t displayID() const override { return monitor_->displayID(); }
    bool applySettings(const sender::VirtualDisplaySettings& settings) override {
        return monitor_->applySettings(settings);
    }
    sender::DisplayConnection connection() const override { return monitor_->connection(); }

private:
    std::shared_ptr<Registry> registry_;
    std::unique_ptr<X11VirtualMonitor> monitor_;
};

X11DisplayPlatform::X11DisplayPlatform(std::shared_ptr<platform::TaskCancellation> cancellation)
    : registry_(std::make_shared<Registry>())
    , cancellation_(std::move(cancellation)) {}

X11DisplayPlatform::~X11DisplayPlatform() = default;

std::unique_ptr<sender::PlatformVirtualDisplay>
X11DisplayPlatform::track(std::unique_ptr<X11VirtualMonitor> monitor) {
    return std::make_unique<Tracked>(registry_, std::move(monitor));
}

std::vector<sender::DisplayMode> X11DisplayPlatform::allModes(std::uint32_t displayID) {
    std::lock_guard lock(registry_->mutex);
    // The pointer must not be used after the lock is released, as the wrapper could then destroy
    // the monitor. An unknown identifier gives an empty list.
    auto* monitor = registry_->find(displayID);
    return monitor ? monitor->modes() : std::vector<sender::DisplayMode>{};
}

std::optional<sender::DisplayMode> X11DisplayPlatform::currentMode(std::uint32_t displayID) {
    std::lock_guard lock(registry_->mutex);
    auto* monitor = registry_->find(displayID);
    return monitor ? monitor->currentMode() : std::nullopt;
}

std::int32_t X11DisplayPlatform::setMode(std::uint32_t displayID, const sender::DisplayMode& mode) {
    std::lock_guard lock(registry_->mutex);
    auto* monitor = registry_->find(displayID);
    return monitor ? monitor->setMode(mode) : 3; // BadWindow: no such display
}

void X11DisplayPlatform::sleep(std::chrono::milliseconds duration,
                               const platform::TaskCancellation& cancellation) {
    cancellation.sleep(duration, cancellation_.get());
}

void X11DisplayPlatform::logDescriptor(const sender::VirtualDisplayDescriptor& d, const std::string& where,
                                       bool edid) {
    char line[512];
    // The size limit cuts a line that would not fit, for instance with a very long display name,
    // and still ends it with a null.
    std::snprintf(line, sizeof line,
                  "Virtual display \"%s\" on %s: vendor 0x%04X, product 0x%04X, serial %u, %.2f × %.2f mm, "
                  "primaries red (%g, %g) green (%g, %g) blue (%g, %g), white (%g, %g)%s",
                  d.name.c_str(), where.c_str(), d.vendorID, d.productID, d.serialNum, d.widthMillimeters,
                  d.heightMillimeters, d.redPrimary.x, d.redPrimary.y, d.greenPrimary.x, d.greenPrimary.y,
                  d.bluePrimary.x, d.bluePrimary.y, d.whitePoint.x, d.whitePoint.y,
                  edid ? ", in its output's EDID" : "");
    platform::Log::info(platform::LogCategory::display, line);
}

} // namespace orvane::sender::x11
