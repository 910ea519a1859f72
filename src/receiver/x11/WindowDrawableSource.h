#pragma once

#include "platform/WakeDescriptor.h"
#include "receiver/gl/Drawable.h"
#include "receiver/gl/GlDevice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct _XDisplay;

namespace orvane::receiver::x11 {

// Drawables of an ordinary resizable top-level X11 window: an EGL window surface on it. A paced
// present holds the swap until the requested time. The presented time is the host time at which
// the swap completed: Mesa's software path puts the image to the server inside the swap and
// reports nothing later. Presented handlers run on the device's completion thread.
//
// Its own X connection ("Orvane.window" thread) watches the window: a size change or an exposure
// calls onDrawableResize, Escape or the window manager's close calls onExit, both on that thread.
// Destroy it only after the driver that draws into it has stopped.
class WindowDrawableSource : public gl::DrawableSource,
                             public std::enable_shared_from_this<WindowDrawableSource> {
public:
    // The device must be on an X server (gl::EglDisplay::x11). Throws gl::RendererError noDevice when
    // the window or its surface cannot be made.
    WindowDrawableSource(std::shared_ptr<gl::GlDevice> device, int width, int height,
                         const std::string& title);
    ~WindowDrawableSource() override;
    WindowDrawableSource(const WindowDrawableSource&) = delete;
    WindowDrawableSource& operator=(const WindowDrawableSource&) = delete;

    void setOnDrawableResize(std::function<void()> callback);
    void setOnExit(std::function<void()> callback);

    // Null once the window was closed.
    std::shared_ptr<gl::Drawable> nextDrawable() override;

    // The X window, for tick sources and screenshots.
    unsigned long window() const { return window_; }
    const std::string& displayName() const;
    // The window's size as last reported by the server.
    int width() const { return width_.load(); }
    int height() const { return height_.load(); }
    bool closed() const { return closed_.load(); }

private:
    class WindowDrawable;

    void runEvents();
    void swap(std::function<void(std::uint64_t)> report);

    std::shared_ptr<gl::GlDevice> device_;
    _XDisplay* events_ = nullptr;
    unsigned long window_ = 0;
    unsigned long colormap_ = 0;
    unsigned long deleteWindow_ = 0;
    EGLSurface surface_ = EGL_NO_SURFACE;
    platform::WakeDescriptor wake_;
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    std::atomic<bool> closed_{false};
    std::mutex callbacksMutex_;
    std::function<void()> onDrawableResize_;
    std::function<void()> onExit_;
    std::thread eventThread_;
};

} // namespace orvane::receiver::x11
