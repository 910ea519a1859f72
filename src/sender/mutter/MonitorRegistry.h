#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace orvane::sender::mutter {

class MutterVirtualMonitor;

// The live virtual monitors of one display platform, found by display identifier (their node),
// so that the mode operations and the capture reach them. Shared with the monitors, which may
// outlive the platform. The mutter loop's thread never takes this lock.
class MonitorRegistry {
public:
    void add(MutterVirtualMonitor* monitor);
    void remove(MutterVirtualMonitor* monitor);
    // Calls `use` with the newest monitor of that identifier, holding the lock; false without one.
    bool with(std::uint32_t displayID, const std::function<void(MutterVirtualMonitor&)>& use);
    // Calls `use` for every monitor, holding the lock.
    void each(const std::function<void(MutterVirtualMonitor&)>& use);

private:
    std::mutex mutex_;
    std::vector<MutterVirtualMonitor*> monitors_;
};

} // namespace orvane::sender::mutter
