#pragma once

#include "link/PixelRect.h"
#include "receiver/gl/GlApi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvane::receiver::gl {

// One picture on its way to the glass: a framebuffer the renderer draws into once, then presents.
// The renderer's context is bound to surface() while it draws and presents.
class Drawable {
public:
    struct Size {
        int width = 0;
        int height = 0;
    };

    virtual ~Drawable() = default;

    // The EGL surface to bind while drawing (EGL_NO_SURFACE for an offscreen framebuffer).
    virtual EGLSurface surface() const = 0;
    // With the context bound to surface(): binds the drawable's framebuffer for drawing and
    // returns its size in pixels.
    virtual Size prepare() = 0;
    // Called with the host time (nanoseconds) at which the picture reached the glass, or 0 when
    // it was dropped. Runs once per handler on a thread other than the presenting one.
    virtual void addPresentedHandler(std::function<void(std::uint64_t presentedTime)> handler) = 0;
    // Both with the context still bound, after the drawing commands.
    virtual void present() = 0;
    virtual void presentAt(std::uint64_t hostTime) = 0;

    // How many presents of its source ago the drawable's pixels were drawn, counting the
    // drawables of that source only: 1 when they are the picture presented last, 0 when they are
    // undefined (new, resized, or a source that cannot tell). The renderer then draws only what
    // changed since; one renderer draws into a source.
    virtual int age() const { return 0; }
    // Before presenting: what changed since the previous present, in pixels from the bottom-left
    // corner. A source may copy or swap only that; ignoring it is always right.
    virtual void setDamage(const std::vector<link::PixelRect>& changed) { (void)changed; }
};

// Hands out drawables of the view that shows the picture (a window or offscreen framebuffers).
class DrawableSource {
public:
    virtual ~DrawableSource() = default;

    // The next drawable, waiting a short while for one to become free; null when none is.
    virtual std::shared_ptr<Drawable> nextDrawable() = 0;
};

} // namespace orvane::receiver::gl
