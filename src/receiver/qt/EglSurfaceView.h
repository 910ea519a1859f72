#pragma once

#include "platform/HostClock.h"
#include "receiver/RefreshTickSource.h"
#include "receiver/gl/Drawable.h"
#include "receiver/gl/GlContext.h"
#include "receiver/gl/GlDevice.h"
#include "receiver/gl/RenderTexture.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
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
// The renderer draws each picture into a texture of its own (a ring of pictureCount), and one
// thread ("Orvane.swap") with a context of its own puts them on the window in order: it holds a
// paced one until its time, copies it to the window's back buffer and swaps. So neither a paced
// present nor a slow swap holds the render thread.
//
// The surface is made when the window is exposed and released by releaseSurface() before the
// window hides (Qt's Wayland platform destroys the wl_surface of a hidden window) or when Qt
// destroys the native window; pictures presented meanwhile are dropped. A new surface is cleared
// to black at once, so that the window has content (a Wayland compositor maps nothing before).
//
// Presented times: on Wayland the compositor's presentation feedback where it offers it, else (and
// on X11) the host time at which the swap completed. Presented handlers run on the swap thread or
// the feedback thread, never on the render thread.
class EglSurfaceView : public gl::DrawableSource, public std::enable_shared_from_this<EglSurfaceView> {
public:
    // Three on their way to the glass and one being drawn.
    static constexpr int pictureCount = 4;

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
    class PictureDrawable;
    class FeedbackTicks;
    enum class Platform { x11, wayland };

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
        // The picture, or -1 for the black picture of a new surface.
        int index = -1;
        GLsync drawn = nullptr;
        std::uint64_t notBefore = 0;
        std::vector<std::function<void(std::uint64_t)>> handlers;
    };

    EglSurfaceView(std::shared_ptr<gl::GlDevice> device, QWindow& window, Platform platform,
                   std::shared_ptr<platform::HostClock> clock);
    void exposed();
    void updateSize();
    bool makeSurface();
    // Render thread, drawing context current.
    gl::Drawable::Size preparePicture(int index, int width, int height);
    void queueSwap(Swap swap);
    void release(int index, GLsync copied);
    void runSwaps();
    // Swap thread, swap context current on the surface: the picture (or black) on the window, then
    // the swap; the handlers learn when it reached the glass.
    void swapOnto(Swap& swap, EGLSurface surface, void* waylandSurface, bool chooseInterval);
    void presented(std::uint64_t time, std::uint64_t refresh);

    std::shared_ptr<gl::GlDevice> device_;
    std::shared_ptr<platform::HostClock> clock_;
    Platform platform_;
    QWindow* window_;
    std::unique_ptr<View> watcher_;
    std::unique_ptr<WaylandPresentation> presentation_;
    std::function<void()> onDrawableResize_;
    std::unique_ptr<gl::GlContext> swapContext_;

    std::mutex mutex_;
    // Signalled when a swap is queued or done, a picture is freed, the surface changes, or the
    // swap thread is to stop.
    std::condition_variable changed_;
    std::vector<Picture> pictures_;
    std::deque<Swap> swaps_;
    std::uint64_t presents_ = 0;
    bool stopping_ = false;
    bool detached_ = false;
    EGLSurface surface_ = EGL_NO_SURFACE;
    wl_egl_window* waylandWindow_ = nullptr;
    void* waylandSurface_ = nullptr;
    // The swap thread has the surface bound (releaseSurface waits for it to let go).
    bool swapping_ = false;
    // The size the window wants (main thread) and the one the wl_egl_window has (swap thread).
    int width_ = 0;
    int height_ = 0;
    int surfaceWidth_ = 0;
    int surfaceHeight_ = 0;
    // Counts the surfaces made; the swap thread chooses the swap interval once for each.
    std::uint64_t surfaceGeneration_ = 0;
    std::uint64_t intervalChosenFor_ = 0; // swap thread only
    std::uint64_t presentedCount_ = 0;
    std::uint64_t lastPresentedTime_ = 0;
    std::shared_ptr<DisplayTicks> ticks_;
    std::thread swapThread_;
};

} // namespace orvane::receiver::qt
