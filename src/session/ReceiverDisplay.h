#pragma once

#include "platform/ScreenInfo.h"
#include "receiver/RefreshTickSource.h"

#include <functional>
#include <memory>
#include <optional>

namespace orvane::session {

// What shows one connection's picture: the window (full screen on the built-in screen, or the
// loopback window) with its view, and the presentation driver that draws into that view. Main
// thread only. Made after the sender's hello; the driver is stopped before the display goes.
class ReceiverDisplay {
public:
    struct Request {
        bool fullScreen = true;
        // The sender's frame size, from its hello.
        int frameWidth = 0;
        int frameHeight = 0;
        // Full screen: the screen to cover (none: the primary one).
        std::optional<platform::ScreenInfo> screen;
        // Loopback window: the content size in device-independent pixels and its locked aspect ratio.
        int contentWidth = 0;
        int contentHeight = 0;
        int aspectWidth = 0;
        int aspectHeight = 0;
    };

    virtual ~ReceiverDisplay() = default;

    // Escape in the full-screen window; the callee may destroy the display.
    virtual void setOnExit(std::function<void()> onExit) = 0;
    // In front of the others with the keyboard focus; the full-screen window hides the pointer.
    virtual void present() = 0;
    // Off the screen, the pointer shown again.
    virtual void orderOut() = 0;
    // Hz of the screen the window is on; 0 when on none or unknown.
    virtual double screenRefreshRate() const = 0;
    // The refreshes of the window's output (not started); null where there is no such source.
    virtual std::unique_ptr<receiver::RefreshTickSource> refreshTicks() = 0;

    virtual void startDriver() = 0;
    virtual void setDriverPaused(bool paused) = 0;
    // Ends drawing and waits for the render thread.
    virtual void stopDriver() = 0;
};

} // namespace orvane::session
