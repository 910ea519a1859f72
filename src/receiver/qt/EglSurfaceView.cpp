/*
 * Draws pictures into a Qt window through one EGL window surface, which the main thread makes and
 * destroys and the render thread draws on. Window events arrive through an event filter; an
 * exposure makes a missing surface and clears it to black. nextDrawable lends the surface out by
 * setting inUse_ and the drawable's destructor gives it back; in between, presenting goes through
 * swap, which passes the time to the handlers and to presented. mutex_ guards the surface handles,
 * the sizes and inUse_, and changed_ wakes waiters when a surface appears or comes back.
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
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <wayland-egl.h>
#include <xcb/xcb.h>

namespace orvane::receiver::qt {

namespace {

// The deadline is absolute, so a sleep cut short by a signal can start again without growing
// longer. A host time of 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
void sleepUntil(std::uint64_t hostTime) {
    timespec until{};
    until.tv_sec = static_cast<time_t>(hostTime / 1'000'000'000ULL);
    until.tv_nsec = static_cast<long>(hostTime % 1'000'000'000ULL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Contexts are made without a config and first made current without a surface, which leaves
// their draw buffer at GL_NONE; a window's picture goes to its back buffer.
void bindWindowBuffer() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
}

// With a window, asks Qt for a native object of that window; with null, for one of the whole
// platform connection, such as wl_display.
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
            // Has to happen within the event, while the native window still exists, because the
            // EGL surface is built on it.
            if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
                owner_.releaseSurface();
            }
            break;
        default:
            break;
        }
        // False passes the event on, so the window still handles it itself.
        return false;
    }

private:
    EglSurfaceView& owner_;
};

// One loan of the surface: the destructor clears inUse_ whether or not anything was presented. It
// shares ownership of the view, which therefore outlives it. releaseSurface waits for the
// destructor, so whoever holds a drawable must let go of it for the main thread to continue.
class EglSurfaceView::SurfaceDrawable : public gl::Drawable {
public:
    SurfaceDrawable(std::shared_ptr<EglSurfaceView> view, EGLSurface surface, int width, int height)
        : view_(std::move(view))
        , surface_(surface)
        , width_(width)
        , height_(height) {}

    ~SurfaceDrawable() override { view_->finishDrawing(); }

    EGLSurface surface() const override { return surface_; }

    // Needs the context bound to the surface already, since the draw buffer and the swap interval
    // are both set through the current binding.
    Size prepare() override {
        bindWindowBuffer();
        view_->chooseSwapInterval();
        if (view_->platform_ == Platform::x11) {
            // What the server has now, which may be ahead of what Qt reported.
            const EGLDisplay display = view_->device_->display()->handle();
            eglQuerySurface(display, surface_, EGL_WIDTH, &width_);
            eglQuerySurface(display, surface_, EGL_HEIGHT, &height_);
        }
        return Size{width_, height_};
    }

    void addPresentedHandler(std::function<void(std::uint64_t)> handler) override {
        handlers_.push_back(std::move(handler));
    }

    void present() override { presentAt(0); }
    void presentAt(std::uint64_t hostTime) override {
        view_->swap(std::move(handlers_), hostTime);
        // A moved-from vector has no promised contents; clearing it keeps a second present from
        // calling the same handlers again.
        handlers_.clear();
    }

private:
    std::shared_ptr<EglSurfaceView> view_;
    EGLSurface surface_;
    EGLint width_;
    EGLint height_;
    std::vector<std::function<void(std::uint64_t)>> handlers_;
};

// Puts the ticks where presented() finds them. The view is held weakly, so this object may outlive
// it; start and stop then do nothing.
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

std::shared_ptr<EglSurfaceView> EglSurfaceView::create(std::shared_ptr<gl::GlDevice> device,
                                                       QWindow& window) {
    const QString name = QGuiApplication::platformName();
    Platform platform = Platform::x11;
    // Wayland platform names may carry a suffix, as in wayland-egl, so only their start is
    // compared.
    if (name == QLatin1String("xcb")) {
        platform = Platform::x11;
    } else if (name.startsWith(QLatin1String("wayland"))) {
        platform = Platform::wayland;
    } else {
        throw gl::RendererError(gl::RendererError::Code::noDevice);
    }
    const auto wanted =
        platform == Platform::x11 ? gl::EglDisplay::Platform::x11 : gl::EglDisplay::Platform::wayland;
    // A window surface can be made only on the EGL display of the window's own platform, so a
    // device on another one is refused here.
    if (!device || device->display()->platform() != wanted) {
        throw gl::RendererError(gl::RendererError::Code::noDevice);
    }
    std::shared_ptr<EglSurfaceView> view(new EglSurfaceView(std::move(device), window, platform));
    // After construction: presentation feedback holds the view weakly.
    view->updateSize();
    // A window already on the screen would otherwise stay without a surface until its next expose
    // event.
    if (window.isExposed()) {
        view->exposed();
    }
    return view;
}

EglSurfaceView::EglSurfaceView(std::shared_ptr<gl::GlDevice> device, QWindow& window, Platform platform)
    : device_(std::move(device))
    , platform_(platform)
    , window_(&window)
    , watcher_(std::make_unique<View>(*this))
    , clearContext_(std::make_unique<gl::GlContext>(device_->display(), nullptr)) {
    if (platform_ == Platform::wayland) {
        presentation_ =
            WaylandPresentation::create(static_cast<wl_display*>(waylandResource("wl_display", nullptr)));
    }
    window.installEventFilter(watcher_.get());
    // A screen with another device pixel ratio can change the size in pixels while the window's
    // own size stays the same. With the watcher as context object, the connection ends when
    // detach() resets it.
    QObject::connect(&window, &QWindow::screenChanged, watcher_.get(), [this] { updateSize(); });
}

// A drawable that is out shares ownership of the view, so none is left to wait for here.
EglSurfaceView::~EglSurfaceView() {
    detach();
}

// A null window_ marks the view as detached, which makes later calls, the destructor's included,
// do nothing. The surface goes first, while window_ is still set.
void EglSurfaceView::detach() {
    if (window_ == nullptr) {
        return;
    }
    releaseSurface();
    window_->removeEventFilter(watcher_.get());
    watcher_.reset();
    window_ = nullptr;
}

void EglSurfaceView::setOnDrawableResize(std::function<void()> callback) {
    onDrawableResize_ = std::move(callback);
}

void EglSurfaceView::exposed() {
    // Qt also sends an expose event when a window stops being exposed; that one must not make a
    // surface.
    if (window_ == nullptr || !window_->isExposed()) {
        return;
    }
    // Comes before makeSurface, which takes its size from width_ and height_.
    updateSize();
    bool fresh = false;
    {
        std::lock_guard guard(mutex_);
        fresh = surface_ == EGL_NO_SURFACE;
    }
    if (fresh && makeSurface()) {
        clearToBlack();
    }
    // Runs on each exposure, so after a size change it is called a second time, updateSize()
    // having called it already.
    if (auto callback = onDrawableResize_) {
        callback();
    }
}

void EglSurfaceView::updateSize() {
    if (window_ == nullptr) {
        return;
    }
    const double scale = window_->devicePixelRatio();
    // A window 801 wide at a ratio of 1.5 gives 1201.5, which rounds to 1202.
    const int width = static_cast<int>(std::lround(scale * window_->width()));
    const int height = static_cast<int>(std::lround(scale * window_->height()));
    {
        std::lock_guard guard(mutex_);
        // An empty size keeps the last usable one, and an unchanged size does not reach the
        // callback.
        if (width <= 0 || height <= 0 || (width == width_ && height == height_)) {
            return;
        }
        width_ = width;
        height_ = height;
    }
    // Called after mutex_ is unlocked: the mutex is not recursive, and a callback that asks for
    // drawableWidth() would lock it again.
    if (auto callback = onDrawableResize_) {
        callback();
    }
}

bool EglSurfaceView::makeSurface() {
    const auto& display = device_->display();
    EGLSurface surface = EGL_NO_SURFACE;
    wl_egl_window* waylandWindow = nullptr;
    void* waylandSurface = nullptr;
    int width = 0;
    int height = 0;
    {
        std::lock_guard guard(mutex_);
        width = width_;
        height = height_;
    }
    if (platform_ == Platform::x11) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr) {
            return false;
        }
        // The surface needs an EGL config that matches the visual of the X window, so the server
        // is asked for it. Without a reply, visual 0 is looked up instead.
        unsigned long window = window_->winId();
        xcb_connection_t* connection = x11->connection();
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window)), nullptr);
        const int visual = attributes != nullptr ? static_cast<int>(attributes->visual) : 0;
        std::free(attributes);
        // On X11, EGL takes a pointer to the window's ID here, not the ID itself.
        surface = eglCreatePlatformWindowSurface(display->handle(), display->configForVisual(visual), &window,
                                                 nullptr);
    } else {
        waylandSurface = waylandResource("surface", window_);
        // Nothing can be made yet; surface_ stays empty, so the next exposure tries again.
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
            // Not stored in the view yet, so releaseSurface() would not find it to destroy it.
            wl_egl_window_destroy(waylandWindow);
            return false;
        }
    }
    if (surface == EGL_NO_SURFACE) {
        return false;
    }
    {
        // Stored together under one lock: as soon as surface_ is set, nextDrawable() on the render
        // thread may hand it out.
        std::lock_guard guard(mutex_);
        surface_ = surface;
        // The swap interval set for an earlier surface does not carry over to this one.
        swapIntervalChosen_ = false;
        waylandWindow_ = waylandWindow;
        waylandSurface_ = waylandSurface;
        surfaceWidth_ = width;
        surfaceHeight_ = height;
    }
    changed_.notify_all();
    return true;
}

// Borrows the surface through inUse_ just as nextDrawable() does, so the main and render threads
// do not draw on it at once.
void EglSurfaceView::clearToBlack() {
    EGLSurface surface = EGL_NO_SURFACE;
    int width = 0;
    int height = 0;
    {
        std::lock_guard guard(mutex_);
        if (inUse_ || surface_ == EGL_NO_SURFACE) {
            return; // the renderer draws now anyway
        }
        inUse_ = true;
        surface = surface_;
        width = surfaceWidth_;
        height = surfaceHeight_;
    }
    {
        // The block ends the binding before finishDrawing(), because EGL refuses a surface that is
        // still current on another thread.
        auto binding = clearContext_->bind(surface);
        if (binding.ok()) {
            chooseSwapInterval();
            bindWindowBuffer();
            glViewport(0, 0, width, height);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            swap({}, 0);
        }
    }
    // Also needed when the binding failed; with inUse_ left set, releaseSurface() would wait
    // forever.
    finishDrawing();
}

// With a context bound to the surface, by whoever holds it (a drawable, or the black picture).
void EglSurfaceView::chooseSwapInterval() {
    if (platform_ != Platform::wayland || swapIntervalChosen_) {
        return;
    }
    // The compositor never tears; waiting for its frame callbacks in the swap would stall the
    // render thread for as long as the window is covered, and pause and stop with it.
    eglSwapInterval(device_->display()->handle(), 0);
    swapIntervalChosen_ = true;
}

std::shared_ptr<gl::Drawable> EglSurfaceView::nextDrawable() {
    std::unique_lock lock(mutex_);
    // releasing_ keeps the render thread from borrowing the surface again while releaseSurface()
    // waits for its return.
    const bool ready = changed_.wait_for(lock, std::chrono::milliseconds(100), [this] {
        return !inUse_ && !releasing_ && surface_ != EGL_NO_SURFACE;
    });
    if (!ready) {
        return nullptr;
    }
    inUse_ = true;
    // When the window has grown from 800 × 600 to 1000 × 700, the next drawable resizes the
    // wl_egl_window first and carries 1000 × 700.
    if (platform_ == Platform::wayland && (surfaceWidth_ != width_ || surfaceHeight_ != height_)) {
        // Here, on the thread that draws, so that the resize never races a swap.
        wl_egl_window_resize(waylandWindow_, width_, height_, 0, 0);
        surfaceWidth_ = width_;
        surfaceHeight_ = height_;
    }
    // On X11 these sizes stay as makeSurface() set them; the drawable's prepare() asks for the
    // current ones.
    return std::make_shared<SurfaceDrawable>(shared_from_this(), surface_, surfaceWidth_, surfaceHeight_);
}

void EglSurfaceView::finishDrawing() {
    {
        std::lock_guard guard(mutex_);
        inUse_ = false;
    }
    changed_.notify_all();
}

void EglSurfaceView::swap(std::vector<std::function<void(std::uint64_t)>> handlers, std::uint64_t notBefore) {
    // A time of 0, or one already past, swaps at once.
    if (notBefore > platform::HostTime::now()) {
        sleepUntil(notBefore);
    }
    const EGLDisplay display = device_->display()->handle();
    EGLSurface surface = EGL_NO_SURFACE;
    void* waylandSurface = nullptr;
    {
        // The handles stay valid after the unlock, since inUse_ is still set and holds off
        // releaseSurface().
        std::lock_guard guard(mutex_);
        surface = surface_;
        waylandSurface = waylandSurface_;
    }
    if (presentation_ != nullptr) {
        // Asked for before the swap, because feedback belongs to the next commit of the
        // wl_surface, and eglSwapBuffers makes that commit. The weak pointer lets the view go
        // while feedback is pending; the handlers are called even then.
        presentation_->requestFeedback(static_cast<wl_surface*>(waylandSurface),
                                       [weak = weak_from_this(), handlers = std::move(handlers)](
                                           std::uint64_t time, std::uint64_t refresh) {
                                           if (auto self = weak.lock()) {
                                               self->presented(time, refresh);
                                           }
                                           for (const auto& handler : handlers) {
                                               handler(time);
                                           }
                                       });
        eglSwapBuffers(display, surface);
        return;
    }
    const bool swapped = eglSwapBuffers(display, surface) == EGL_TRUE;
    // The swap is complete once the server has the image, not when it is queued to be sent.
    device_->display()->sync();
    // A failed swap has time 0: presented() does not count it, and the handlers get the 0.
    const std::uint64_t swapTime = swapped ? platform::HostTime::now() : 0;
    presented(swapTime, 0);
    // Ignores its argument, so the handlers get the time of the swap and not that of the later
    // completion.
    auto deliver = [handlers, swapTime](std::uint64_t) {
        for (const auto& handler : handlers) {
            handler(swapTime);
        }
    };
    // When this returns false, the handlers are called right here, so they hear of the picture
    // either way.
    if (!device_->completion().afterCommands(deliver)) {
        deliver(0);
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
        // Copied under the lock and used outside it, so the ticks survive this call even if stop()
        // drops them meanwhile.
        ticks = ticks_;
    }
    // Swaps without feedback pass a refresh of 0 and leave the ticks alone.
    if (ticks && refresh > 0) {
        ticks->updateNanos(time, refresh);
    }
}

void EglSurfaceView::releaseSurface() {
    EGLSurface surface = EGL_NO_SURFACE;
    wl_egl_window* waylandWindow = nullptr;
    {
        std::unique_lock lock(mutex_);
        releasing_ = true;
        // Has no time limit, unlike the wait in nextDrawable(): destroying a surface that is being
        // drawn on must not happen.
        changed_.wait(lock, [this] { return !inUse_; });
        surface = surface_;
        waylandWindow = waylandWindow_;
        surface_ = EGL_NO_SURFACE;
        waylandWindow_ = nullptr;
        waylandSurface_ = nullptr;
        surfaceWidth_ = 0;
        surfaceHeight_ = 0;
        // Needs no notification: surface_ is empty now, so a waiting nextDrawable() could not go
        // on anyway.
        releasing_ = false;
    }
    if (surface != EGL_NO_SURFACE) {
        eglDestroySurface(device_->display()->handle(), surface);
        device_->display()->sync();
    }
    // Comes after eglDestroySurface, because the EGL surface uses the wl_egl_window until then.
    if (waylandWindow != nullptr) {
        wl_egl_window_destroy(waylandWindow);
    }
}

bool EglSurfaceView::hasSurface() {
    std::lock_guard guard(mutex_);
    return surface_ != EGL_NO_SURFACE;
}

// The size the window wants; on Wayland the surface takes it on only at the next nextDrawable().
int EglSurfaceView::drawableWidth() {
    std::lock_guard guard(mutex_);
    return width_;
}

int EglSurfaceView::drawableHeight() {
    std::lock_guard guard(mutex_);
    return height_;
}

std::uint64_t EglSurfaceView::presentedCount() {
    std::lock_guard guard(mutex_);
    return presentedCount_;
}

std::uint64_t EglSurfaceView::lastPresentedTime() {
    std::lock_guard guard(mutex_);
    return lastPresentedTime_;
}

std::unique_ptr<RefreshTickSource> EglSurfaceView::presentationTicks() {
    // Only feedback brings a refresh interval, so without it the ticks would never be updated.
    if (presentation_ == nullptr) {
        return nullptr;
    }
    return std::make_unique<FeedbackTicks>(weak_from_this());
}

} // namespace orvane::receiver::qt
