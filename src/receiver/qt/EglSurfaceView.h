#pragma once

#include "platform/HostClock.h"
#include "receiver/RefreshTickSource.h"
#include "receiver/gl/Drawable.h"
#include "receiver/gl/GlDevice.h"
#include "receiver/gl/PictureRing.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QWindow;
struct wl_egl_window;

namespace orvane::receiver::qt {

class WaylandPresentation;

// The view a window's picture is drawn into: an EGL window surface on the native surface Qt made
// for a QWindow (the X window on xcb, a wl_egl_window on its wl_surface on Wayland). Its size in
// pixels follows the window: size × device pixel ratio, rounded.
//
// The renderer draws each picture into a texture of a gl::PictureRing, whose swap thread copies it
// to the window's back buffer and swaps. So neither a paced present nor a slow swap holds the
// render thread.
//
// The surface is made when the window is exposed and released by releaseSurface() before the
// window hides (Qt's Wayland platform destroys the wl_surface of a hidden window) or when Qt
// destroys the native window; pictures presented meanwhile are dropped. A new surface is cleared
// to black at once, so that the window has content (a Wayland compositor maps nothing before).
//
// Presented times: on Wayland the compositor's presentation feedback where it offers it, else (and
// on X11) the host time at which the swap completed. Presented handlers run on the swap thread or
// the feedback thread, never on the render thread.
class EglSurfaceView : public gl::DrawableSource,
                       private gl::PictureRing::Target,
                       public std::enable_shared_from_this<EglSurfaceView> {
public:
    static constexpr int pictureCount = gl::PictureRing::pictureCount;

    // The device must be on the EGL display of the window's platform (QtDisplayWindows::eglDisplay).
    // Main thread. Throws RendererError displayUnavailable when the window system is neither xcb
    // nor Wayland or the device is on another display. Paced presents wait for host times of clock.
    static std::shared_ptr<EglSurfaceView>
    create(std::shared_ptr<gl::GlDevice> device, QWindow& window,
           std::shared_ptr<platform::HostClock> clock = platform::HostClock::system());
    ~EglSurfaceView() override;
    EglSurfaceView(const EglSurfaceView&) = delete;
    EglSurfaceView& operator=(const EglSurfaceView&) = delete;

    // Main thread: called when the drawable size changed or the window was exposed.
    void setOnDrawableResize(std::function<void()> callback);

    // Render thread: a picture of the window's current size, waiting up to 100 ms for one that is
    // not on its way to the glass; null when none is free or the view was detached.
    std::shared_ptr<gl::Drawable> nextDrawable() override;

    // Main thread. Waits for a swap in progress, then destroys the surface; nothing reaches the
    // window until it is exposed again.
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
    // Pictures waiting for their swap.
    std::size_t queuedSwaps();
    // Whether presented times come from the compositor's presentation feedback.
    bool hasPresentationFeedback() const { return presentation_ != nullptr; }

    // The refreshes seen in the presentation feedback of this view's own pictures (the time each
    // reached the glass and the output's refresh interval), for Wayland, where clients have no
    // other per-refresh source; null without presentation feedback.
    std::unique_ptr<RefreshTickSource> presentationTicks();

private:
    class View;
    class FeedbackTicks;
    enum class Platform { x11, wayland };

    EglSurfaceView(std::shared_ptr<gl::GlDevice> device, QWindow& window, Platform platform,
                   std::shared_ptr<platform::HostClock> clock);
    void exposed();
    void updateSize();
    bool makeSurface();
    // Swap thread: binds the swap context on the surface as it is now for the swap.
    void show(gl::PictureRing::Swap swap) override;
    // Swap thread, swap context current on the surface: the picture (or black) on the window, then
    // the swap; the handlers learn when it reached the glass.
    void swapOnto(gl::PictureRing::Swap& swap, EGLSurface surface, void* waylandSurface, bool chooseInterval);
    void presented(std::uint64_t time, std::uint64_t refresh);

    std::shared_ptr<gl::GlDevice> device_;
    Platform platform_;
    QWindow* window_;
    std::unique_ptr<View> watcher_;
    std::unique_ptr<WaylandPresentation> presentation_;
    std::function<void()> onDrawableResize_;
    // The pictures' sizes follow the window's.
    std::unique_ptr<gl::PictureRing> ring_;

    std::mutex mutex_;
    // Signalled when a swap is done.
    std::condition_variable changed_;
    EGLSurface surface_ = EGL_NO_SURFACE;
    wl_egl_window* waylandWindow_ = nullptr;
    void* waylandSurface_ = nullptr;
    // The swap thread has the surface bound (releaseSurface waits for it to let go).
    bool swapping_ = false;
    // The size the wl_egl_window has (swap thread).
    int surfaceWidth_ = 0;
    int surfaceHeight_ = 0;
    // Counts the surfaces made; the swap thread chooses the swap interval once for each.
    std::uint64_t surfaceGeneration_ = 0;
    std::uint64_t intervalChosenFor_ = 0; // swap thread only
    std::uint64_t presentedCount_ = 0;
    std::uint64_t lastPresentedTime_ = 0;
    std::shared_ptr<DisplayTicks> ticks_;
};

} // namespace orvane::receiver::qt
