#pragma once

#include <QWidget>
#include <memory>
#include <vector>

namespace orvane::ui {

// The Develop menu's latency clock: one borderless, always-on-top clock window centred on every
// screen, opened and closed together.
class LatencyClock {
public:
    LatencyClock();
    ~LatencyClock();
    LatencyClock(const LatencyClock&) = delete;
    LatencyClock& operator=(const LatencyClock&) = delete;

    // Closes the clocks when any are open, else opens one per screen the system reports.
    void toggle();
    const std::vector<std::unique_ptr<QWidget>>& windows() const { return windows_; }

private:
    std::vector<std::unique_ptr<QWidget>> windows_;
};

} // namespace orvane::ui
