/*
 * Keeps plain pointers to the virtual monitors behind one mutex and runs callers' functions on
 * them while holding it. So remove() waits until a running call is over, and a callback must not
 * call back into the registry, as the mutex is not recursive.
 */
#include "sender/mutter/MonitorRegistry.h"

#include "sender/mutter/MutterVirtualMonitor.h"

#include <algorithm>

namespace orvane::sender::mutter {

void MonitorRegistry::add(MutterVirtualMonitor* monitor) {
    std::lock_guard lock(mutex_);
    monitors_.push_back(monitor);
}

void MonitorRegistry::remove(MutterVirtualMonitor* monitor) {
    std::lock_guard lock(mutex_);
    monitors_.erase(std::remove(monitors_.begin(), monitors_.end(), monitor), monitors_.end());
}

bool MonitorRegistry::with(std::uint32_t displayID, const std::function<void(MutterVirtualMonitor&)>& use) {
    std::lock_guard lock(mutex_);
    // Backwards, so that a later entry wins over an older one with the same identifier.
    for (auto it = monitors_.rbegin(); it != monitors_.rend(); ++it) {
        if ((*it)->displayID() == displayID) {
            use(**it);
            return true;
        }
    }
    return false;
}

void MonitorRegistry::each(const std::function<void(MutterVirtualMonitor&)>& use) {
    std::lock_guard lock(mutex_);
    for (auto* monitor : monitors_) {
        use(*monitor);
    }
}

} // namespace orvane::sender::mutter
