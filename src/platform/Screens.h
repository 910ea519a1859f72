#pragma once

#include "platform/ScreenInfo.h"

#include <functional>
#include <optional>
#include <vector>

namespace orvane::platform {

// The screens attached to this machine, as the window system lists them.
class Screens {
public:
    virtual ~Screens() = default;
    // In the order the system lists them.
    virtual std::vector<ScreenInfo> screens() const = 0;
    // The screen the system treats as primary; none when there is no screen.
    virtual std::optional<ScreenInfo> mainScreen() const = 0;
    // Called on the main thread once after the screens changed (one added or removed, the main
    // screen or a screen's geometry, scale or refresh rate changed), however many changes came
    // together. Replaces the handler set before; an empty function removes it.
    virtual void setOnChange(std::function<void()> onChange) = 0;
};

} // namespace orvane::platform
