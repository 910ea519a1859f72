#pragma once

#include "link/PixelRect.h"
#include "platform/HostClock.h"
#include "platform/WakeDescriptor.h"
#include "receiver/DamageHistory.h"
#include "receiver/gl/Drawable.h"
#include "receiver/gl/GlDevice.h"
#include "receiver/gl/PictureRing.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace orvane::receiver::x11 {

// Drawables of an ordinary resizable top-level X11 window with an EGL window surface, drawn into
// the textures of a gl::PictureRing whose swap thread copies them to the window and swaps. The
// presented time is the host time at which the swap completed: Mesa's software path puts the
// image to the server inside the swap and reports nothing later. Presented handlers run on the
// swap thread.
//
// Its own X connection ("Orvane.window" thread) watches the window: a size change or an exposure
// calls onDrawableResize, Escape or the window manager's close calls onExit, both on that thread.
// Destroy it only after the driver that draws into it has stopped.
class WindowDrawableSource : public gl::DrawableSource,
                             private gl::PictureRing::Target,
                             public std::enable_shared_from_this<WindowDrawableSource> {
public:
    static constexpr int pictureCount = gl::PictureRing::pictureCount;

    // The device must be on an X server (gl::EglDisplay::x11). Throws gl::RendererError
    // displayUnavailable when it is not or the server cannot be opened, windowUnavailable when
    // the window or its surface cannot be made. Paced presents wait for host times of clock.
    WindowDrawableSource(std::shared_ptr<gl::GlDevice> device, int width, int height,
                         const std::string& title,
                         std::shared_ptr<platform::HostClock> clock = platform::HostClock::system());
    ~WindowDrawableSource() override;
    WindowDrawableSource(const WindowDrawableSource&) = delete;
    WindowDrawableSource& operator=(const WindowDrawableSource&) = delete;

    void setOnDrawableResize(std::function<void()> callback);
    void setOnExit(std::function<void()> callback);

    // A picture of the window's current size, waiting up to 100 ms for one that is not on its
    // way to the glass; null when none is free or the window was closed.
    std::shared_ptr<gl::Drawable> nextDrawable() override;

    // The X window, for tick sources and screenshots.
    unsigned long window() const { return window_; }
    const std::string& displayName() const;
    // The window's size as last reported by the server.
    int width() const { return ring_->size().width; }
    int height() const { return ring_->size().height; }
    bool closed() const { return ring_->closed(); }
    // Pictures waiting for their swap.
    std::size_t queuedSwaps();

private:
    // The swap thread keeps the swap context current on the window for its life.
    std::optional<gl::GlContext::Binding> holdSwapContext(gl::GlContext& swapContext) override;
    void show(gl::PictureRing::Swap swap) override;
    void runEvents();
    // On the swap thread with the swap context current on the window.
    std::uint64_t swapPicture(gl::PictureRing::Swap& swap);
    // Copies the picture to the back buffer: all of it, or only what changed since the buffer's
    // contents were shown. Returns what to swap (empty: all).
    std::vector<link::PixelRect> copyToBackBuffer(const gl::PictureRing::Picture& picture,
                                                  const gl::PictureRing::Swap& swap, int width, int height);

    std::shared_ptr<gl::GlDevice> device_;
    std::shared_ptr<platform::HostClock> clock_;
    _XDisplay* events_ = nullptr;
    unsigned long window_ = 0;
    unsigned long colormap_ = 0;
    unsigned long deleteWindow_ = 0;
    EGLSurface surface_ = EGL_NO_SURFACE;
    platform::WakeDescriptor wake_;
    std::mutex callbacksMutex_;
    std::function<void()> onDrawableResize_;
    std::function<void()> onExit_;
    std::thread eventThread_;

    std::unique_ptr<gl::PictureRing> ring_;
    // Swap thread only: whether the swap context is current on the window, and what the last swaps
    // changed on it, where EGL tells the age of its back buffer and can swap part of it.
    bool bound_ = false;
    DamageHistory windowDamage_;
    bool partialSwaps_ = false;
    using SwapWithDamage = EGLBoolean (*)(EGLDisplay, EGLSurface, const EGLint*, EGLint);
    SwapWithDamage swapWithDamage_ = nullptr;
};

} // namespace orvane::receiver::x11
