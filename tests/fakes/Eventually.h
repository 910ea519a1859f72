#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvane::fakes {

// For conditions that no event announces: looks every millisecond until the condition holds or
// the time-out passes, and looks once more at the end. The default is generous so that a loaded
// two-core machine still passes; a test that expects the condition to stay false passes a short
// time-out of its own.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

} // namespace orvane::fakes
