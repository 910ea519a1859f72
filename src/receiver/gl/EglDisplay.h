#pragma once

#include "receiver/gl/GlApi.h"

#include <memory>
#include <string>
#include <string_view>

struct _XDisplay;

namespace orvane::receiver::gl {

// An initialised EGL display with OpenGL bound as its API: headless (Mesa's surfaceless
// platform) or on an X server, where it can also host window surfaces.
class EglDisplay {
public:
    enum class Platform { surfaceless, x11 };

    // Both throw RendererError noDevice when EGL or the platform is not there.
    static std::shared_ptr<EglDisplay> surfaceless();
    // displayName as for XOpenDisplay; empty means $DISPLAY. Throws RendererError
    // displayUnavailable when the X server cannot be opened.
    static std::shared_ptr<EglDisplay> x11(const std::string& displayName = {});
    // On the X server of $DISPLAY when one answers, else headless.
    static std::shared_ptr<EglDisplay> systemDefault();

    ~EglDisplay();
    EglDisplay(const EglDisplay&) = delete;
    EglDisplay& operator=(const EglDisplay&) = delete;

    EGLDisplay handle() const { return display_; }
    Platform platform() const { return platform_; }
    // The config contexts and window surfaces are made with (EGL_NO_CONFIG_KHR when headless).
    EGLConfig config() const { return config_; }
    // The X visual matching config() (0 when headless).
    int nativeVisualID() const { return visualID_; }
    // The X server's name as XOpenDisplay understood it (empty when headless).
    const std::string& displayName() const { return displayName_; }
    bool hasExtension(std::string_view name) const;
    // Waits until the X server has handled every request EGL made on this display's connection
    // (EGL leaves some unsent until its next swap). Nothing when headless.
    void sync() const;
    std::string version() const;

private:
    EglDisplay() = default;
    void initialise();

    EGLDisplay display_ = EGL_NO_DISPLAY;
    Platform platform_ = Platform::surfaceless;
    EGLConfig config_ = EGL_NO_CONFIG_KHR;
    int visualID_ = 0;
    _XDisplay* native_ = nullptr;
    std::string displayName_;
    std::string extensions_;
};

} // namespace orvane::receiver::gl
