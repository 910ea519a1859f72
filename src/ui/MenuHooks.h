#pragma once

#include <functional>

namespace orvane::ui {

// What the menu commands do; the application connects them. An empty hook does nothing.
struct MenuHooks {
    std::function<void()> about;
    std::function<void()> userGuide;
    std::function<void()> showSettings;
    std::function<void()> quit;
    std::function<void()> startLoopback;
    std::function<void()> toggleLatencyClock;
    std::function<void()> recordFrameTiming;
    std::function<void()> openStatisticsFolder;
};

} // namespace orvane::ui
