#pragma once

#include "receiver/gl/DisplayWindowFactory.h"
#include "receiver/qt/SurfaceWindow.h"

#include <memory>

namespace orvane::receiver::qt {

// The receiver's windows as Qt makes them, on Qt's xcb platform or natively on Wayland. Their EGL
// display is on Qt's own connection to the window system (the X display or the wl_display), so
// that window surfaces and the renderer's contexts share it. Main thread; needs a QGuiApplication.
class QtDisplayWindows : public gl::DisplayWindowFactory {
public:
    // x11Ticks: the refresh tick source for windows on X11; without it they offer none.
    explicit QtDisplayWindows(X11RefreshTicks x11Ticks = {});

    // Made once and kept. Throws RendererError noDevice on platforms without native windows
    // (offscreen, minimal) or when EGL cannot use the connection.
    std::shared_ptr<gl::EglDisplay> eglDisplay() override;
    // On the screen the description was made of (QtScreens::find); the primary one when it is gone.
    std::unique_ptr<gl::DisplayWindow> makeFullScreenWindow(std::shared_ptr<gl::GlDevice> device,
                                                            const platform::ScreenInfo& screen) override;
    std::unique_ptr<gl::DisplayWindow> makeLoopbackWindow(std::shared_ptr<gl::GlDevice> device, int width,
                                                          int height, int aspectWidth,
                                                          int aspectHeight) override;

private:
    X11RefreshTicks x11Ticks_;
    std::shared_ptr<gl::EglDisplay> display_;
};

} // namespace orvane::receiver::qt
