/*
 * Keeps an EGL window surface on a Qt window and puts pictures from a gl::PictureRing onto it.
 * Window events, filtered through the watcher, make the surface, follow its size and release it,
 * while the ring hands finished pictures to show(), which binds the surface, copies the picture
 * and swaps. The two sides meet in the fields under mutex_: swapping_ marks the surface as in use,
 * and changed_ wakes releaseSurface(), which must not destroy it before then. Presented times come
 * back through presented(), either from Wayland feedback or straight after the swap, and feed the
 * counters and the attached DisplayTicks.
 */
#include "receiver/qt/EglSurfaceView.h"

#include "platform/HostTime.h"
#include "receiver/gl/RendererError.h"
#include "receiver/qt/WaylandPresentation.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/qpa/qplatformnativeinterface.h>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <wayland-egl.h>
#include <xcb/xcb.h>

namespace orvane::receiver::qt {

namespace {

// A null window selects a resource of the whole platform integration, such as wl_display;
// otherwise the resource belongs to that window, such as its wl_surface. Callers must expect null.
void* waylandResource(const char* name, QWindow* window) {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (native == nullptr) {
        return nullptr;
    }
    return window != nullptr ? native->nativeResourceForWindow(name, window)
                             : native->nativeResourceForIntegration(name);
}

} // namespace

// Watches the window for the events that concern the surface.
class EglSurfaceView::View : public QObject {
public:
    explicit View(EglSurfaceView& owner)
        : owner_(owner) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Expose:
            owner_.exposed();
            break;
        case QEvent::Resize:
            owner_.updateSize();
            break;
        case QEvent::PlatformSurface:
            // Qt sends this event while the native window still exists, so the EGL surface is gone
            // before the window under it. The surface must be released within this call, not
            // later.
            if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
                owner_.releaseSurface();
            }
            break;
        default:
            break;
        }
        // False lets the window handle the event itself as well; the filter only observes.
        return false;
    }

private:
    EglSurfaceView& owner_;
};

// Attaches a DisplayTicks to the view, whose presented() then updates it. The view is held weakly,
// so this source may outlive it, and start() and stop() then do nothing.
class EglSurfaceView::FeedbackTicks : public RefreshTickSource {
public:
    explicit FeedbackTicks(std::weak_ptr<EglSurfaceView> view)
        : view_(std::move(view)) {}
    ~FeedbackTicks() override { stop(); }

    void start(std::shared_ptr<DisplayTicks> ticks) override { set(std::move(ticks)); }
    void stop() override { set(nullptr); }

private:
    void set(std::shared_ptr<DisplayTicks> ticks) {
        if (auto view = view_.lock()) {
            std::lock_guard guard(view->mutex_);
            view->ticks_ = std::move(ticks);
        }
    }

    std::weak_ptr<EglSurfaceView> view_;
};

std::shared_ptr<EglSurfaceView> EglSurfaceView::create(std::shared_ptr<gl::GlDevice> device, QWindow& window,
                                                       std::shared_ptr<platform::HostClock> clock) {
    const QString name = QGuiApplication::platformName();
    Platform platform = Platform::x11;
    if (name == QLatin1String("xcb")) {
        platform = Platform::x11;
    } else if (name.startsWith(QLatin1String("wayland"))) {
        platform = Platform::wayland;
    } else {
        throw gl::RendererError(gl::RendererError::Code::displayUnavailable);
    }
    const auto wanted =
        platform == Platform::x11 ? gl::EglDisplay::Platform::x11 : gl::EglDisplay::Platform::wayland;
    // An EGL surface can only be made on the display its window system belongs to, so a device
    // made for the other platform is refused here rather than failing later in makeSurface().
    if (!device || device->display()->platform() != wanted) {
        throw gl::RendererError(gl::RendererError::Code::displayUnavailable);
    }
    std::shared_ptr<EglSurfaceView> view(
        new EglSurfaceView(std::move(device), window, platform, std::move(clock)));
    // Started only once the shared_ptr owns the view, because the ring calls back into show(), and
    // from there swapOnto() uses weak_from_this().
    view->ring_->start(*view);
    // After construction: presentation feedback holds the view weakly.
    view->updateSize();
    // A window that is already exposed may send no further expose event, so its surface is made
    // here.
    if (window.isExposed()) {
        view->exposed();
    }
    return view;
}

EglSurfaceView::EglSurfaceView(std::shared_ptr<gl::GlDevice> device, QWindow& window, Platform platform,
                               std::shared_ptr<platform::HostClock> clock)
    : device_(std::move(device))
    , platform_(platform)
    , window_(&window)
    , watcher_(std::make_unique<View>(*this))
    , ring_(std::make_unique<gl::PictureRing>(device_, std::move(clock))) {
    if (platform_ == Platform::wayland) {
        presentation_ =
            WaylandPresentation::create(static_cast<wl_display*>(waylandResource("wl_display", nullptr)));
    }
    window.installEventFilter(watcher_.get());
    // A move to another screen can change the device pixel ratio without a resize event. The
    // watcher is the context object, so destroying it in detach() also ends this connection.
    QObject::connect(&window, &QWindow::screenChanged, watcher_.get(), [this] { updateSize(); });
}

// The ring is stopped before presentation_ goes, since swapOnto() uses presentation_ for the swaps
// the ring hands over.
EglSurfaceView::~EglSurfaceView() {
    detach();
    ring_->stop();
    // Feedback still on its way ends here, before the pictures go.
    presentation_.reset();
    ring_.reset();
}

// Runs again from the destructor; a null window_ marks that it has already been done. The surface
// is released before the ring is closed, and afterwards exposed() and updateSize() return at once.
void EglSurfaceView::detach() {
    if (window_ == nullptr) {
        return;
    }
    releaseSurface();
    window_->removeEventFilter(watcher_.get());
    watcher_.reset();
    window_ = nullptr;
    ring_->close();
}

void EglSurfaceView::setOnDrawableResize(std::function<void()> callback) {
    onDrawableResize_ = std::move(callback);
}

void EglSurfaceView::exposed() {
    // Expose events also arrive when a window becomes hidden, so the window's state decides, not
    // the event.
    if (window_ == nullptr || !window_->isExposed()) {
        return;
    }
    updateSize();
    bool fresh = false;
    {
        std::lock_guard guard(mutex_);
        // Repeated expose events keep the existing surface; only a missing one is made and started
        // with black.
        fresh = surface_ == EGL_NO_SURFACE;
    }
    if (fresh && makeSurface()) {
        ring_->queueSwap(gl::PictureRing::Swap{}); // black, at once
    }
    // Called even when the size is unchanged, because pictures dropped while there was no surface
    // have to be drawn again. If updateSize() also saw a new size, the callback runs twice.
    if (auto callback = onDrawableResize_) {
        callback();
    }
}

void EglSurfaceView::updateSize() {
    if (window_ == nullptr) {
        return;
    }
    const double scale = window_->devicePixelRatio();
    // Rounded to the nearest pixel, halves upwards: a width of 801 at a ratio of 1.5 is 1201.5 and
    // gives 1202.
    const int width = static_cast<int>(std::lround(scale * window_->width()));
    const int height = static_cast<int>(std::lround(scale * window_->height()));
    if (!ring_->resize(width, height)) {
        return;
    }
    if (auto callback = onDrawableResize_) {
        callback();
    }
}

bool EglSurfaceView::makeSurface() {
    const auto& display = device_->display();
    EGLSurface surface = EGL_NO_SURFACE;
    wl_egl_window* waylandWindow = nullptr;
    void* waylandSurface = nullptr;
    const auto [width, height] = ring_->size();
    if (platform_ == Platform::x11) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr) {
            return false;
        }
        // For X11, EGL takes a pointer to the window id, so the id needs a variable of its own;
        // for Wayland it takes the wl_egl_window itself.
        unsigned long window = window_->winId();
        xcb_connection_t* connection = x11->connection();
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window)), nullptr);
        // The EGL config has to match the visual the window was created with. Without a reply the
        // visual is passed as 0. The reply belongs to the caller and is freed here.
        const int visual = attributes != nullptr ? static_cast<int>(attributes->visual) : 0;
        std::free(attributes);
        surface = eglCreatePlatformWindowSurface(display->handle(), display->configForVisual(visual), &window,
                                                 nullptr);
    } else {
        waylandSurface = waylandResource("surface", window_);
        // A wl_egl_window needs a real size, so an empty window gets no surface until a later
        // expose.
        if (waylandSurface == nullptr || width <= 0 || height <= 0) {
            return false;
        }
        waylandWindow = wl_egl_window_create(static_cast<wl_surface*>(waylandSurface), width, height);
        if (waylandWindow == nullptr) {
            return false;
        }
        surface =
            eglCreatePlatformWindowSurface(display->handle(), display->config(), waylandWindow, nullptr);
        if (surface == EGL_NO_SURFACE) {
            wl_egl_window_destroy(waylandWindow);
            return false;
        }
    }
    if (surface == EGL_NO_SURFACE) {
        return false;
    }
    {
        // Published in one step, so that show() never pairs a new surface with the old wl_surface
        // or size. The new generation makes the next show() choose the swap interval again.
        std::lock_guard guard(mutex_);
        surface_ = surface;
        surfaceGeneration_ += 1;
        waylandWindow_ = waylandWindow;
        waylandSurface_ = waylandSurface;
        surfaceWidth_ = width;
        surfaceHeight_ = height;
    }
    return true;
}

std::shared_ptr<gl::Drawable> EglSurfaceView::nextDrawable() {
    return ring_->nextDrawable(shared_from_this());
}

void EglSurfaceView::show(gl::PictureRing::Swap swap) {
    const gl::Drawable::Size size = ring_->size();
    EGLSurface surface = EGL_NO_SURFACE;
    void* waylandSurface = nullptr;
    bool chooseInterval = false;
    {
        std::lock_guard guard(mutex_);
        // The surface as it is now; releaseSurface waits while it is bound here.
        surface = surface_;
        waylandSurface = waylandSurface_;
        // The first surface has generation 1 while intervalChosenFor_ is still 0, so its first
        // show() chooses; the next one compares 1 with 1 and does not.
        chooseInterval = platform_ == Platform::wayland && intervalChosenFor_ != surfaceGeneration_;
        intervalChosenFor_ = surfaceGeneration_;
        if (platform_ == Platform::wayland && surface != EGL_NO_SURFACE &&
            (surfaceWidth_ != size.width || surfaceHeight_ != size.height)) {
            // Here, while nothing else uses the wl_egl_window, and before the buffer is taken.
            wl_egl_window_resize(waylandWindow_, size.width, size.height, 0, 0);
            surfaceWidth_ = size.width;
            surfaceHeight_ = size.height;
        }
        // Set under the same lock that read surface_, so releaseSurface() either takes the surface
        // first or waits for this swap.
        swapping_ = surface != EGL_NO_SURFACE;
    }
    {
        // The binding lives in this inner block so that the surface is no longer current before
        // swapping_ is cleared below. Swapping the two steps would let releaseSurface() destroy a
        // surface that is still bound.
        auto binding = ring_->swapContext().bind(surface);
        if (binding.ok()) {
            ring_->waitForDrawing(swap);
        }
        if (binding.ok() && surface != EGL_NO_SURFACE) {
            swapOnto(swap, surface, waylandSurface, chooseInterval);
        } else {
            // No window to show it on (hidden): dropped, which its handlers learn.
            ring_->drop(swap);
        }
    }
    {
        std::lock_guard guard(mutex_);
        swapping_ = false;
    }
    changed_.notify_all();
}

void EglSurfaceView::swapOnto(gl::PictureRing::Swap& swap, EGLSurface surface, void* waylandSurface,
                              bool chooseInterval) {
    const EGLDisplay display = device_->display()->handle();
    if (chooseInterval) {
        // The compositor never tears; waiting for its frame callbacks in the swap would stall this
        // thread for as long as the window is covered.
        eglSwapInterval(display, 0);
    }
    EGLint width = 0;
    EGLint height = 0;
    eglQuerySurface(display, surface, EGL_WIDTH, &width);
    eglQuerySurface(display, surface, EGL_HEIGHT, &height);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The context was first made current without a surface, which left its draw buffer at GL_NONE.
    glDrawBuffer(GL_BACK);
    // A scissor rectangle would clip the clear and leave part of the window undrawn.
    glDisable(GL_SCISSOR_TEST);
    GLsync copied = nullptr;
    // A negative index stands for black and has no picture behind it, so there is no fence and
    // nothing to release afterwards.
    if (swap.index < 0) {
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    } else {
        gl::PictureRing::copyWhole(ring_->bindForReading(swap.index), width, height);
        // Signals when the GPU has finished the copy; it goes to the ring with the released
        // picture, which may still be read from until then.
        copied = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
    auto handlers = std::move(swap.handlers);
    // Feedback applies to the surface's next commit, which eglSwapBuffers makes, so it must be
    // requested before the swap. The handlers run even if the view is gone by then.
    if (presentation_ != nullptr) {
        // The compositor tells when the commit that the swap makes reached the glass.
        presentation_->requestFeedback(
            static_cast<wl_surface*>(waylandSurface),
            [weak = weak_from_this(), handlers](std::uint64_t time, std::uint64_t refresh) {
                if (auto self = weak.lock()) {
                    self->presented(time, refresh);
                }
                for (const auto& handler : handlers) {
                    handler(time);
                }
            });
        eglSwapBuffers(display, surface);
        if (swap.index >= 0) {
            ring_->release(swap.index, copied);
        }
        return;
    }
    const bool swapped = eglSwapBuffers(display, surface) == EGL_TRUE;
    // The swap is complete once the server has the image, not when it is queued to be sent.
    device_->display()->sync();
    // A failed swap yields time 0: presented() does not count it, but the handlers are still
    // called and receive the 0.
    const std::uint64_t swapTime = swapped ? platform::HostTime::now() : 0;
    if (swap.index >= 0) {
        ring_->release(swap.index, copied);
    }
    // Refresh 0 means the interval is unknown, so this path counts the picture but updates no
    // ticks.
    presented(swapTime, 0);
    for (const auto& handler : handlers) {
        handler(swapTime);
    }
}

void EglSurfaceView::presented(std::uint64_t time, std::uint64_t refresh) {
    std::shared_ptr<DisplayTicks> ticks;
    {
        std::lock_guard guard(mutex_);
        if (time == 0) {
            return;
        }
        presentedCount_ += 1;
        lastPresentedTime_ = time;
        // Copied under the lock and used after it, so the ticks stay alive if stop() clears ticks_
        // meanwhile, and updateNanos() runs without holding mutex_.
        ticks = ticks_;
    }
    if (ticks && refresh > 0) {
        ticks->updateNanos(time, refresh);
    }
}

void EglSurfaceView::releaseSurface() {
    EGLSurface surface = EGL_NO_SURFACE;
    wl_egl_window* waylandWindow = nullptr;
    {
        std::unique_lock lock(mutex_);
        // Waits only for the swap in progress, not for queued ones; those find no surface
        // afterwards and are dropped by show().
        changed_.wait(lock, [this] { return !swapping_; });
        surface = std::exchange(surface_, EGL_NO_SURFACE);
        waylandWindow = std::exchange(waylandWindow_, nullptr);
        waylandSurface_ = nullptr;
        surfaceWidth_ = 0;
        surfaceHeight_ = 0;
    }
    // The EGL surface is built on the wl_egl_window, so it goes first. Both were taken out of the
    // fields under the lock, so no later show() can reach them here.
    if (surface != EGL_NO_SURFACE) {
        eglDestroySurface(device_->display()->handle(), surface);
        device_->display()->sync();
    }
    if (waylandWindow != nullptr) {
        wl_egl_window_destroy(waylandWindow);
    }
}

bool EglSurfaceView::hasSurface() {
    std::lock_guard guard(mutex_);
    return surface_ != EGL_NO_SURFACE;
}

int EglSurfaceView::drawableWidth() {
    return ring_->size().width;
}

int EglSurfaceView::drawableHeight() {
    return ring_->size().height;
}

std::uint64_t EglSurfaceView::presentedCount() {
    std::lock_guard guard(mutex_);
    return presentedCount_;
}

std::uint64_t EglSurfaceView::lastPresentedTime() {
    std::lock_guard guard(mutex_);
    return lastPresentedTime_;
}

std::size_t EglSurfaceView::queuedSwaps() {
    return ring_->queuedSwaps();
}

std::unique_ptr<RefreshTickSource> EglSurfaceView::presentationTicks() {
    if (presentation_ == nullptr) {
        return nullptr;
    }
    return std::make_unique<FeedbackTicks>(weak_from_this());
}

} // namespace orvane::receiver::qt
