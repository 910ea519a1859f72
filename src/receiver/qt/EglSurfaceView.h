#pragma once

#include "receiver/RefreshTickSource.h"
#include "receiver/gl/Drawable.h"
#include "receiver/gl/GlContext.h"
#include "receiver/gl/GlDevice.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QWindow;
struct wl_egl_window;

namespace orvane::receiver::qt {

class WaylandPresentation;

// The view a window's picture is drawn into: an EGL window surface on the native surface Qt made
// for a QWindow (the X window on xcb, a wl_egl_window on its wl_surface on Wayland), handing out
// drawables to the render thread. Its size in pixels follows the window: size × device pixel
// ratio, rounded. The surface is made when the window is first exposed, and released by
// releaseSurface() before the window hides (Qt's Wayland platform destroys the wl_surface of a
// hidden window) or when Qt destroys the native window; the next exposure makes a new one, cleared
// to black at once so that the window has content (a Wayland compositor maps nothing before).
//
// Presented times: on Wayland the compositor's presentation feedback where it offers it, else (and
// on X11) the host time at which the swap completed. Presented handlers run on a thread other
// than the presenting one.
class EglSurfaceView : public gl::DrawableSource, public std::enable_shared_from_this<EglSurfaceView> {
public:
    // The device must be on the EGL display of the window's platform (QtDisplayWindows::eglDisplay).
    // Main thread. Throws RendererError noDevice when the window system is neither xcb nor Wayland.
    static std::shared_ptr<EglSurfaceView> create(std::shared_ptr<gl::GlDevice> device, QWindow& window);
    ~EglSurfaceView() override;
    EglSurfaceView(const EglSurfaceView&) = delete;
    EglSurfaceView& operator=(const EglSurfaceView&) = delete;

    // Main thread: called when the drawable size changed or the window was exposed.
    void setOnDrawableResize(std::function<void()> callback);

    // Render thread. Waits up to 100 ms while the window has no surface or another drawable is out.
    std::shared_ptr<gl::Drawable> nextDrawable() override;

    // Main thread. Waits for a drawable that is out, then destroys the surface; nothing is drawn
    // until the window is exposed again.
    void releaseSurface();
    // Main thread: the window is going away for good; the view stops looking at it.
    void detach();

    bool hasSurface();
    int drawableWidth();
    int drawableHeight();
    // Pictures that reached the glass (the black ones of a new surface included) and the
    // presented time of the latest.
    std::uint64_t presentedCount();
    std::uint64_t lastPresentedTime();
    // Whether presented times come from the compositor's presentation feedback.
    bool hasPresentationFeedback() const { return presentation_ != nullptr; }

    // The refreshes seen in the presentation feedback of this view's own pictures (the time each
    // reached the glass and the output's refresh interval), for Wayland, where clients have no
    // other per-refresh source; null without presentation feedback.
    std::unique_ptr<RefreshTickSource> presentationTicks();

private:
    class View;
    class SurfaceDrawable;
    class FeedbackTicks;
    enum class Platform { x11, wayland };

    EglSurfaceView(std::shared_ptr<gl::GlDevice> device, QWindow& window, Platform platform);
    void exposed();
    void updateSize();
    bool makeSurface();
    void clearToBlack();
    void chooseSwapInterval();
    void finishDrawing();
    void swap(std::vector<std::function<void(std::uint64_t)>> handlers, std::uint64_t notBefore);
    void presented(std::uint64_t time, std::uint64_t refresh);

    std::shared_ptr<gl::GlDevice> device_;
    Platform platform_;
    QWindow* window_;
    std::unique_ptr<View> watcher_;
    // A small context of the view's own for the black picture of a new surface, drawn on the main
    // thread while the render thread keeps the device's.
    std::unique_ptr<gl::GlContext> clearContext_;
    std::unique_ptr<WaylandPresentation> presentation_;
    std::function<void()> onDrawableResize_;

    std::mutex mutex_;
    std::condition_variable changed_;
    EGLSurface surface_ = EGL_NO_SURFACE;
    wl_egl_window* waylandWindow_ = nullptr;
    void* waylandSurface_ = nullptr;
    // The size the window wants (main thread) and the one the wl_egl_window has (render thread).
    int width_ = 0;
    int height_ = 0;
    int surfaceWidth_ = 0;
    int surfaceHeight_ = 0;
    // Touched only by the holder of the surface (inUse_) and, before any, by makeSurface.
    bool swapIntervalChosen_ = false;
    bool inUse_ = false;
    bool releasing_ = false;
    std::uint64_t presentedCount_ = 0;
    std::uint64_t lastPresentedTime_ = 0;
    std::shared_ptr<DisplayTicks> ticks_;
};

} // namespace orvane::receiver::qt
