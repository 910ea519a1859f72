#pragma once

#include "receiver/gl/GlApi.h"

#include <memory>
#include <string>
#include <string_view>

struct _XDisplay;
struct wl_display;

namespace orvane::receiver::gl {

// An initialised EGL display with OpenGL bound as its API: headless (Mesa's surfaceless
// platform), or on an X server or a Wayland compositor, where it can also host window surfaces.
class EglDisplay {
public:
    enum class Platform { surfaceless, x11, wayland };

    // All throw RendererError noDevice when EGL or the platform is not there.
    static std::shared_ptr<EglDisplay> surfaceless();
    // On a connection of its own; displayName as for XOpenDisplay, empty means $DISPLAY. Throws
    // RendererError displayUnavailable when the X server cannot be opened.
    static std::shared_ptr<EglDisplay> x11(const std::string& displayName = {});
    // On a connection that a window system (the toolkit) owns and keeps open for longer than this
    // object: the EGL display is then the toolkit's too, so it is never terminated here.
    static std::shared_ptr<EglDisplay> x11(_XDisplay* connection);
    static std::shared_ptr<EglDisplay> wayland(wl_display* connection);
    // On the X server of $DISPLAY when one answers, else headless.
    static std::shared_ptr<EglDisplay> systemDefault();

    ~EglDisplay();
    EglDisplay(const EglDisplay&) = delete;
    EglDisplay& operator=(const EglDisplay&) = delete;

    EGLDisplay handle() const { return display_; }
    Platform platform() const { return platform_; }
    // The config window surfaces are made with unless a window asks for another (EGL_NO_CONFIG_KHR
    // when headless): 8-bit red, green and blue.
    EGLConfig config() const { return config_; }
    // What contexts are made with: EGL_NO_CONFIG_KHR where the display allows it, so that one
    // context can draw into windows of any config; else config().
    EGLConfig contextConfig() const;
    // The X visual matching config() (0 when headless or on Wayland).
    int nativeVisualID() const { return visualID_; }
    // A window config whose X visual is visualID (a window the toolkit made has its own visual);
    // config() when there is none.
    EGLConfig configForVisual(int visualID) const;
    // The X server's name as XOpenDisplay understood it (empty when headless or on Wayland).
    const std::string& displayName() const { return displayName_; }
    bool hasExtension(std::string_view name) const;
    // Waits until the X server has handled every request EGL made on this display's connection
    // (EGL leaves some unsent until its next swap). Nothing when headless or on Wayland.
    void sync() const;
    std::string version() const;

private:
    EglDisplay() = default;
    static std::shared_ptr<EglDisplay> onX11(_XDisplay* native, bool ownsConnection);
    void initialise();

    EGLDisplay display_ = EGL_NO_DISPLAY;
    Platform platform_ = Platform::surfaceless;
    EGLConfig config_ = EGL_NO_CONFIG_KHR;
    int visualID_ = 0;
    _XDisplay* native_ = nullptr;
    // The native connection belongs to this object (closed and the display terminated at the end).
    bool ownsConnection_ = false;
    std::string displayName_;
    std::string extensions_;
};

} // namespace orvane::receiver::gl
