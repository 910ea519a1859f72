/*
 * Picks the EGL display by the name of Qt's running platform and builds the full-screen and
 * loopback windows. The display is made at the first request and handed out again after that, so
 * its users share one connection. Each window gets a copy of the X11 tick factory held here and
 * takes over the caller's reference to the GL device.
 */
#include "receiver/qt/QtDisplayWindows.h"

#include "platform/qt/QtScreens.h"
#include "receiver/gl/RendererError.h"
#include "receiver/qt/FullScreenWindow.h"
#include "receiver/qt/LoopbackWindow.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/qpa/qplatformnativeinterface.h>

namespace orvane::receiver::qt {

QtDisplayWindows::QtDisplayWindows(X11RefreshTicks x11Ticks)
    : x11Ticks_(std::move(x11Ticks)) {}

std::shared_ptr<gl::EglDisplay> QtDisplayWindows::eglDisplay() {
    if (display_) {
        return display_;
    }
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr) {
            throw gl::RendererError(gl::RendererError::Code::noDevice);
        }
        // display_ is set only once the call has returned, so after a throw it is still null and
        // the next request tries again.
        display_ = gl::EglDisplay::x11(x11->display());
    } else if (platform.startsWith(QLatin1String("wayland"))) {
        // The platform name may carry a suffix, as in wayland-egl, hence the match on its
        // beginning only.
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        auto* connection = native != nullptr
                               ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"))
                               : nullptr;
        display_ = gl::EglDisplay::wayland(connection);
    } else {
        throw gl::RendererError(gl::RendererError::Code::noDevice);
    }
    return display_;
}

std::unique_ptr<gl::DisplayWindow>
QtDisplayWindows::makeFullScreenWindow(std::shared_ptr<gl::GlDevice> device,
                                       const platform::ScreenInfo& screen) {
    return std::make_unique<FullScreenWindow>(std::move(device), platform::qt::QtScreens::find(screen),
                                              x11Ticks_);
}

std::unique_ptr<gl::DisplayWindow> QtDisplayWindows::makeLoopbackWindow(std::shared_ptr<gl::GlDevice> device,
                                                                        int width, int height,
                                                                        int aspectWidth, int aspectHeight) {
    return std::make_unique<LoopbackWindow>(std::move(device), width, height, aspectWidth, aspectHeight,
                                            x11Ticks_);
}

} // namespace orvane::receiver::qt
