#pragma once

#include "receiver/RefreshTickSource.h"
#include "receiver/gl/Drawable.h"

#include <functional>
#include <memory>

namespace orvane::receiver::gl {

// The window that shows one connection's picture (the full-screen window on the built-in screen,
// or the loopback window) with the view whose drawables the presentation driver draws into.
// Main thread only, except the view's drawables (the render thread). The window and its view stay
// usable across any number of present and orderOut calls; destroy the window only after the
// driver that draws into it has stopped.
class DisplayWindow {
public:
    virtual ~DisplayWindow() = default;

    // The source of the window's drawables, for the presentation driver.
    virtual std::shared_ptr<DrawableSource> view() const = 0;

    // Called when the drawable size changed or the window needs its picture drawn again (the
    // session connects it to FrameRenderer::requestRedraw). Main thread.
    virtual void setOnDrawableResize(std::function<void()> callback) = 0;
    // Called when the user presses Escape in the full-screen window (the loopback window never
    // calls it). Main thread; the callee may destroy the window.
    virtual void setOnExit(std::function<void()> callback) = 0;

    // Shows the window in front of the others and asks for the keyboard focus; the full-screen
    // window also hides the pointer while it is over it.
    virtual void present() = 0;
    // Takes the window off the screen and shows the pointer again.
    virtual void orderOut() = 0;
    virtual bool isShown() const = 0;

    // The refresh rate (Hz) of the screen the window is on; 0 when it is on none or the screen
    // does not tell.
    virtual double screenRefreshRate() const = 0;
    // A source of the refreshes of the output the window is on (not started); null where the
    // window system offers none.
    virtual std::unique_ptr<RefreshTickSource> refreshTicks() = 0;
};

} // namespace orvane::receiver::gl
