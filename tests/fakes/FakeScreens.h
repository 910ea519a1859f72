#pragma once

#include "platform/ScreenInfo.h"
#include "platform/Screens.h"

#include <functional>
#include <optional>
#include <vector>

namespace orvane::fakes {

// Screens a test lists itself; change() stands for the window system reporting a change.
class FakeScreens : public platform::Screens {
public:
    std::vector<platform::ScreenInfo> list;
    std::optional<platform::ScreenInfo> main;

    std::vector<platform::ScreenInfo> screens() const override { return list; }
    std::optional<platform::ScreenInfo> mainScreen() const override { return main; }
    void setOnChange(std::function<void()> onChange) override { onChange_ = std::move(onChange); }

    bool observed() const { return static_cast<bool>(onChange_); }
    // Calls the handler, when one is set.
    void change() {
        if (auto handler = onChange_) {
            handler();
        }
    }

private:
    std::function<void()> onChange_;
};

} // namespace orvane::fakes
