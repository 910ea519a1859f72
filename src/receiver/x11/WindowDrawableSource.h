#pragma once

#include "platform/HostClock.h"
#include "platform/WakeDescriptor.h"
#include "receiver/DamageHistory.h"
#include "receiver/PixelRect.h"
#include "receiver/gl/Drawable.h"
#include "receiver/gl/GlContext.h"
#include "receiver/gl/GlDevice.h"
#include "receiver/gl/RenderTexture.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace orvane::receiver::x11 {

// Drawables of an ordinary resizable top-level X11 window with an EGL window surface. The
// renderer draws each picture into a texture of its own (a ring of pictureCount), and one thread
// ("Orvane.swap") with a context of its own puts them on the window in order: it holds a paced
// one until its time, copies it to the window's back buffer and swaps. So neither a paced
// present nor a slow swap holds the render thread, and several pictures can be on their way to
// the glass at once. The presented time is the host time at which the swap completed: Mesa's
// software path puts the image to the server inside the swap and reports nothing later.
// Presented handlers run on the swap thread.
//
// Its own X connection ("Orvane.window" thread) watches the window: a size change or an exposure
// calls onDrawableResize, Escape or the window manager's close calls onExit, both on that thread.
// Destroy it only after the driver that draws into it has stopped.
class WindowDrawableSource : public gl::DrawableSource,
                             public std::enable_shared_from_this<WindowDrawableSource> {
public:
    // Three on their way to the glass and one being drawn.
    static constexpr int pictureCount = 4;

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
    int width() const { return width_.load(); }
    int height() const { return height_.load(); }
    bool closed() const { return closed_.load(); }
    // Pictures waiting for their swap.
    std::size_t queuedSwaps();

private:
    class WindowDrawable;
    // One picture of the ring: drawn in the device's drawing context, read in the swap context.
    struct Picture {
        gl::RenderTexture drawn;
        // The swap context's own framebuffer on the texture (framebuffers are not shared), made
        // again when the texture was (texture names are reused).
        GLuint readFramebuffer = 0;
        std::uint64_t generation = 0;
        std::uint64_t readGeneration = 0;
        bool busy = false;
        // Signalled once the swap thread has copied the picture out; the next draw into it waits.
        GLsync copied = nullptr;
    };
    struct Swap {
        int index = 0;
        GLsync drawn = nullptr;
        std::uint64_t notBefore = 0;
        // What changed since the picture before; empty with nothing known, which means all of it.
        std::optional<std::vector<PixelRect>> damage;
        std::vector<std::function<void(std::uint64_t)>> handlers;
    };

    void runEvents();
    void runSwaps();
    // On the render thread with the drawing context current.
    gl::Drawable::Size preparePicture(int index, int width, int height);
    void queueSwap(Swap swap);
    // On the swap thread with the swap context current on the window.
    std::uint64_t swapPicture(const Swap& swap);
    // Copies the picture to the back buffer: all of it, or only what changed since the buffer's
    // contents were shown. Returns what to swap (empty: all).
    std::vector<PixelRect> copyToBackBuffer(const Picture& picture, const Swap& swap, int width, int height);
    void release(int index, GLsync copied);

    std::shared_ptr<gl::GlDevice> device_;
    std::shared_ptr<platform::HostClock> clock_;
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

    std::unique_ptr<gl::GlContext> swapContext_;
    std::mutex mutex_;
    // Signalled when a swap is queued, a picture is freed, or the swap thread is to stop.
    std::condition_variable changed_;
    std::vector<Picture> pictures_;
    std::deque<Swap> swaps_;
    std::uint64_t presents_ = 0;
    bool stopping_ = false;
    // Swap thread only: what the last swaps changed on the window, where EGL tells the age of its
    // back buffer and can swap part of it.
    DamageHistory windowDamage_;
    bool partialSwaps_ = false;
    using SwapWithDamage = EGLBoolean (*)(EGLDisplay, EGLSurface, const EGLint*, EGLint);
    SwapWithDamage swapWithDamage_ = nullptr;
    std::thread swapThread_;
};

} // namespace orvane::receiver::x11
