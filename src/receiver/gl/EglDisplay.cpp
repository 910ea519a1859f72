/*
 * Opens an EGL display headless, on X11 or on Wayland, and settles which config windows and
 * contexts are made with. A factory first checks that the EGL library knows the platform, then
 * fills in the fields and hands over to initialise(), which branches on them. Failures on the way
 * throw, so a caller gets a ready display or none. What initialise() finds (the extension list,
 * the config and its visual) is kept and answers the later queries. Ownership of the native
 * connection, recorded before initialise() runs, decides what the destructor ends.
 */
#include "receiver/gl/EglDisplay.h"

#include "receiver/gl/RendererError.h"

#include <X11/Xlib.h>
#include <cstdlib>
#include <vector>

namespace orvane::receiver::gl {

namespace {

// Compares whole space-separated words, because a plain substring search would also match a longer
// name: "EGL_EXT_platform" is not found in "EGL_EXT_platform_x11".
bool listContains(std::string_view list, std::string_view name) {
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(' ', start);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        if (list.substr(start, end - start) == name) {
            return true;
        }
        // For the last word end is list.size(), so start moves past the end and the loop stops.
        start = end + 1;
    }
    return false;
}

// Asked without a display, EGL lists what the library itself supports, which can be known before
// any display exists. It returns null when it cannot answer that, which counts as not having the
// extension.
bool clientExtension(std::string_view name) {
    const char* list = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    return list != nullptr && listContains(list, name);
}

} // namespace

std::shared_ptr<EglDisplay> EglDisplay::surfaceless() {
    if (!clientExtension("EGL_MESA_platform_surfaceless")) {
        throw RendererError(RendererError::Code::noDevice);
    }
    std::shared_ptr<EglDisplay> result(new EglDisplay());
    result->platform_ = Platform::surfaceless;
    result->display_ = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    result->initialise();
    return result;
}

std::shared_ptr<EglDisplay> EglDisplay::x11(const std::string& displayName) {
    if (!clientExtension("EGL_KHR_platform_x11") && !clientExtension("EGL_EXT_platform_x11")) {
        throw RendererError(RendererError::Code::noDevice);
    }
    ::Display* native = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (native == nullptr) {
        throw RendererError(RendererError::Code::displayUnavailable);
    }
    return onX11(native, true);
}

std::shared_ptr<EglDisplay> EglDisplay::x11(_XDisplay* connection) {
    if (connection == nullptr ||
        (!clientExtension("EGL_KHR_platform_x11") && !clientExtension("EGL_EXT_platform_x11"))) {
        throw RendererError(RendererError::Code::noDevice);
    }
    return onX11(connection, false);
}

// The connection and its ownership are stored before initialise(), which may throw: the destructor
// then closes a connection of our own and leaves a borrowed one open.
std::shared_ptr<EglDisplay> EglDisplay::onX11(_XDisplay* native, bool ownsConnection) {
    std::shared_ptr<EglDisplay> result(new EglDisplay());
    result->platform_ = Platform::x11;
    result->native_ = native;
    result->ownsConnection_ = ownsConnection;
    result->displayName_ = DisplayString(native);
    result->display_ = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, native, nullptr);
    result->initialise();
    return result;
}

std::shared_ptr<EglDisplay> EglDisplay::wayland(wl_display* connection) {
    if (connection == nullptr ||
        (!clientExtension("EGL_KHR_platform_wayland") && !clientExtension("EGL_EXT_platform_wayland"))) {
        throw RendererError(RendererError::Code::noDevice);
    }
    // The connection is not kept and ownsConnection_ stays false, so the destructor leaves both it
    // and the EGL display alone.
    std::shared_ptr<EglDisplay> result(new EglDisplay());
    result->platform_ = Platform::wayland;
    result->display_ = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, connection, nullptr);
    result->initialise();
    return result;
}

std::shared_ptr<EglDisplay> EglDisplay::systemDefault() {
    const char* name = std::getenv("DISPLAY");
    // An empty DISPLAY counts as unset and goes straight to headless.
    if (name != nullptr && *name != '\0') {
        try {
            return x11();
        } catch (const RendererError&) {
            // No X server answers, or it offers no OpenGL: draw headless.
        }
    }
    return surfaceless();
}

void EglDisplay::initialise() {
    if (display_ == EGL_NO_DISPLAY || eglInitialize(display_, nullptr, nullptr) != EGL_TRUE) {
        throw RendererError(RendererError::Code::noDevice);
    }
    // These are the display's own extensions, apart from the client ones checked earlier, and can
    // be read only once it is initialised.
    const char* extensions = eglQueryString(display_, EGL_EXTENSIONS);
    extensions_ = extensions != nullptr ? extensions : "";
    // eglBindAPI sets the API for the calling thread only. The extension lets a context be current
    // with no surface bound.
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE || !hasExtension("EGL_KHR_surfaceless_context")) {
        throw RendererError(RendererError::Code::noDevice);
    }
    if (platform_ != Platform::surfaceless) {
        // The colour sizes are minimums. Alpha is not asked for, so configs with and without it
        // both match.
        const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                     EGL_WINDOW_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_GREEN_SIZE,
                                     8,
                                     EGL_BLUE_SIZE,
                                     8,
                                     EGL_NONE};
        EGLint count = 0;
        // Without an output array EGL only reports how many configs match; at least one is needed
        // for front() below.
        if (eglChooseConfig(display_, attributes, nullptr, 0, &count) != EGL_TRUE || count < 1) {
            throw RendererError(RendererError::Code::noDevice);
        }
        std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
        eglChooseConfig(display_, attributes, configs.data(), count, &count);
        config_ = configs.front();
        if (platform_ == Platform::wayland) {
            // A compositor blends a surface with alpha into what lies below; the picture is opaque.
            for (EGLConfig candidate : configs) {
                EGLint alpha = 0;
                eglGetConfigAttrib(display_, candidate, EGL_ALPHA_SIZE, &alpha);
                // When every config has alpha, EGL's first choice from above stays.
                if (alpha == 0) {
                    config_ = candidate;
                    break;
                }
            }
        } else {
            eglGetConfigAttrib(display_, config_, EGL_NATIVE_VISUAL_ID, &visualID_);
        }
    } else if (!hasExtension("EGL_KHR_no_config_context") && !hasExtension("EGL_MESA_configless_context")) {
        throw RendererError(RendererError::Code::noDevice);
    }
}

EglDisplay::~EglDisplay() {
    // EGL hands out one display per native connection and terminating it would end it for every
    // other user in the process (the toolkit included), so only displays on a connection of our
    // own end here.
    if (ownsConnection_) {
        if (display_ != EGL_NO_DISPLAY) {
            eglTerminate(display_);
        }
        // Closed last, since eglTerminate may still use the connection.
        XCloseDisplay(native_);
    }
}

EGLConfig EglDisplay::contextConfig() const {
    // A headless display with only the Mesa extension still gets EGL_NO_CONFIG_KHR, as config_
    // holds that value there.
    return hasExtension("EGL_KHR_no_config_context") ? EGL_NO_CONFIG_KHR : config_;
}

EGLConfig EglDisplay::configForVisual(int visualID) const {
    // Visual 0 stands for no particular visual, and config_ already matches visualID_, so neither
    // needs a search.
    if (platform_ != Platform::x11 || visualID == 0 || visualID == visualID_) {
        return config_;
    }
    // EGL does not select by native visual, so the window configs are compared here.
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_NONE};
    EGLint count = 0;
    if (eglChooseConfig(display_, attributes, nullptr, 0, &count) != EGL_TRUE || count < 1) {
        return config_;
    }
    std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
    eglChooseConfig(display_, attributes, configs.data(), count, &count);
    // The search sets no colour minimum, so a visual with fewer than 8 bits per channel can be
    // matched too.
    for (EGLConfig candidate : configs) {
        EGLint id = 0;
        eglGetConfigAttrib(display_, candidate, EGL_NATIVE_VISUAL_ID, &id);
        if (id == visualID) {
            return candidate;
        }
    }
    return config_;
}

void EglDisplay::sync() const {
    if (native_ != nullptr) {
        // False keeps events already queued on the connection for whoever reads them; True would
        // discard them.
        XSync(native_, False);
    }
}

bool EglDisplay::hasExtension(std::string_view name) const {
    return listContains(extensions_, name);
}

std::string EglDisplay::version() const {
    const char* text = eglQueryString(display_, EGL_VERSION);
    return text != nullptr ? text : "";
}

} // namespace orvane::receiver::gl
