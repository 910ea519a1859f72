#include "receiver/qt/EglSurfaceView.h"

#include "platform/HostTime.h"
#include "platform/ThreadName.h"
#include "receiver/gl/RendererError.h"
#include "receiver/qt/WaylandPresentation.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/qpa/qplatformnativeinterface.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <wayland-egl.h>
#include <xcb/xcb.h>

namespace orvane::receiver::qt {

namespace {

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
            if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
                owner_.releaseSurface();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    EglSurfaceView& owner_;
};

class EglSurfaceView::PictureDrawable : public gl::Drawable {
public:
    PictureDrawable(std::shared_ptr<EglSurfaceView> view, int index, int width, int height, int age)
        : view_(std::move(view))
        , index_(index)
        , width_(width)
        , height_(height)
        , age_(age) {}

    ~PictureDrawable() override {
        if (!queued_) {
            // Never presented: the picture is free again at once.
            view_->release(index_, nullptr);
        }
    }

    // The renderer draws into the picture's texture, so it needs no window surface.
    EGLSurface surface() const override { return EGL_NO_SURFACE; }
    Size prepare() override { return view_->preparePicture(index_, width_, height_); }
    void addPresentedHandler(std::function<void(std::uint64_t)> handler) override {
        handlers_.push_back(std::move(handler));
    }
    int age() const override { return age_; }
    void present() override { presentAt(0); }
    void presentAt(std::uint64_t hostTime) override {
        queued_ = true;
        Swap swap;
        swap.index = index_;
        swap.notBefore = hostTime;
        swap.handlers = std::move(handlers_);
        // The swap thread's context waits for the drawing on the GPU, not this thread.
        swap.drawn = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (swap.drawn != nullptr) {
            glFlush();
        } else {
            glFinish();
        }
        view_->queueSwap(std::move(swap));
    }

private:
    std::shared_ptr<EglSurfaceView> view_;
    int index_;
    int width_;
    int height_;
    int age_;
    bool queued_ = false;
    std::vector<std::function<void(std::uint64_t)>> handlers_;
};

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
    if (!device || device->display()->platform() != wanted) {
        throw gl::RendererError(gl::RendererError::Code::displayUnavailable);
    }
    std::shared_ptr<EglSurfaceView> view(
        new EglSurfaceView(std::move(device), window, platform, std::move(clock)));
    view->swapThread_ = std::thread([raw = view.get()] { raw->runSwaps(); });
    // After construction: presentation feedback holds the view weakly.
    view->updateSize();
    if (window.isExposed()) {
        view->exposed();
    }
    return view;
}

EglSurfaceView::EglSurfaceView(std::shared_ptr<gl::GlDevice> device, QWindow& window, Platform platform,
                               std::shared_ptr<platform::HostClock> clock)
    : device_(std::move(device))
    , clock_(std::move(clock))
    , platform_(platform)
    , window_(&window)
    , watcher_(std::make_unique<View>(*this))
    , swapContext_(std::make_unique<gl::GlContext>(device_->display(), &device_->drawingContext()))
    , pictures_(pictureCount) {
    if (platform_ == Platform::wayland) {
        presentation_ =
            WaylandPresentation::create(static_cast<wl_display*>(waylandResource("wl_display", nullptr)));
    }
    window.installEventFilter(watcher_.get());
    QObject::connect(&window, &QWindow::screenChanged, watcher_.get(), [this] { updateSize(); });
}

EglSurfaceView::~EglSurfaceView() {
    detach();
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (swapThread_.joinable()) {
        swapThread_.join();
    }
    // Feedback still on its way ends here, before the pictures go.
    presentation_.reset();
    for (const Picture& picture : pictures_) {
        picture.drawn.destroyLater(device_->drawingContext());
        if (picture.copied != nullptr) {
            device_->drawingContext().destroyLater([copied = picture.copied] { glDeleteSync(copied); });
        }
    }
    swapContext_.reset();
}

void EglSurfaceView::detach() {
    if (window_ == nullptr) {
        return;
    }
    releaseSurface();
    window_->removeEventFilter(watcher_.get());
    watcher_.reset();
    window_ = nullptr;
    {
        std::lock_guard guard(mutex_);
        detached_ = true;
    }
    changed_.notify_all();
}

void EglSurfaceView::setOnDrawableResize(std::function<void()> callback) {
    onDrawableResize_ = std::move(callback);
}

void EglSurfaceView::exposed() {
    if (window_ == nullptr || !window_->isExposed()) {
        return;
    }
    updateSize();
    bool fresh = false;
    {
        std::lock_guard guard(mutex_);
        fresh = surface_ == EGL_NO_SURFACE;
    }
    if (fresh && makeSurface()) {
        queueSwap(Swap{}); // black, at once
    }
    if (auto callback = onDrawableResize_) {
        callback();
    }
}

void EglSurfaceView::updateSize() {
    if (window_ == nullptr) {
        return;
    }
    const double scale = window_->devicePixelRatio();
    const int width = static_cast<int>(std::lround(scale * window_->width()));
    const int height = static_cast<int>(std::lround(scale * window_->height()));
    {
        std::lock_guard guard(mutex_);
        if (width <= 0 || height <= 0 || (width == width_ && height == height_)) {
            return;
        }
        width_ = width;
        height_ = height;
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
        unsigned long window = window_->winId();
        xcb_connection_t* connection = x11->connection();
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window)), nullptr);
        const int visual = attributes != nullptr ? static_cast<int>(attributes->visual) : 0;
        std::free(attributes);
        surface = eglCreatePlatformWindowSurface(display->handle(), display->configForVisual(visual), &window,
                                                 nullptr);
    } else {
        waylandSurface = waylandResource("surface", window_);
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
        std::lock_guard guard(mutex_);
        surface_ = surface;
        surfaceGeneration_ += 1;
        waylandWindow_ = waylandWindow;
        waylandSurface_ = waylandSurface;
        surfaceWidth_ = width;
        surfaceHeight_ = height;
    }
    changed_.notify_all();
    return true;
}

std::shared_ptr<gl::Drawable> EglSurfaceView::nextDrawable() {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (;;) {
        if (detached_) {
            return nullptr;
        }
        if (width_ > 0 && height_ > 0) {
            for (std::size_t i = 0; i < pictures_.size(); ++i) {
                Picture& picture = pictures_[i];
                if (!picture.busy) {
                    picture.busy = true;
                    return std::make_shared<PictureDrawable>(shared_from_this(), static_cast<int>(i), width_,
                                                             height_,
                                                             picture.drawn.age(presents_, width_, height_));
                }
            }
        }
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            return nullptr;
        }
    }
}

gl::Drawable::Size EglSurfaceView::preparePicture(int index, int width, int height) {
    // Only the owner of a busy picture touches its drawing objects; the lock orders the rest.
    Picture* picture = nullptr;
    GLsync copied = nullptr;
    {
        std::lock_guard guard(mutex_);
        picture = &pictures_[static_cast<std::size_t>(index)];
        copied = std::exchange(picture->copied, nullptr);
    }
    if (copied != nullptr) {
        // The swap thread's copy of what the picture held before must come first.
        glWaitSync(copied, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(copied);
    }
    const GLuint before = picture->drawn.texture;
    const int beforeWidth = picture->drawn.width;
    const int beforeHeight = picture->drawn.height;
    picture->drawn.prepare(width, height);
    if (picture->drawn.texture != before || beforeWidth != width || beforeHeight != height) {
        picture->generation += 1;
    }
    return gl::Drawable::Size{width, height};
}

void EglSurfaceView::queueSwap(Swap swap) {
    {
        std::lock_guard guard(mutex_);
        if (swap.index >= 0) {
            presents_ += 1;
            pictures_[static_cast<std::size_t>(swap.index)].drawn.presentedAs = presents_;
        }
        swaps_.push_back(std::move(swap));
    }
    changed_.notify_all();
}

void EglSurfaceView::release(int index, GLsync copied) {
    GLsync replaced = nullptr;
    {
        std::lock_guard guard(mutex_);
        Picture& picture = pictures_[static_cast<std::size_t>(index)];
        picture.busy = false;
        if (copied != nullptr) {
            replaced = std::exchange(picture.copied, copied);
        }
    }
    if (replaced != nullptr) {
        glDeleteSync(replaced);
    }
    changed_.notify_all();
}

void EglSurfaceView::runSwaps() {
    platform::ThreadName::setCurrent("Orvane.swap");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (swaps_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // Held until its time; the ones behind it wait their turn.
        if (const std::uint64_t notBefore = swaps_.front().notBefore; notBefore > clock_->now()) {
            clock_->waitUntil(changed_, lock, notBefore);
            continue;
        }
        Swap swap = std::move(swaps_.front());
        swaps_.pop_front();
        // The surface as it is now; releaseSurface waits while it is bound here.
        const EGLSurface surface = surface_;
        void* waylandSurface = waylandSurface_;
        const bool chooseInterval =
            platform_ == Platform::wayland && intervalChosenFor_ != surfaceGeneration_;
        intervalChosenFor_ = surfaceGeneration_;
        if (platform_ == Platform::wayland && surface != EGL_NO_SURFACE &&
            (surfaceWidth_ != width_ || surfaceHeight_ != height_)) {
            // Here, while nothing else uses the wl_egl_window, and before the buffer is taken.
            wl_egl_window_resize(waylandWindow_, width_, height_, 0, 0);
            surfaceWidth_ = width_;
            surfaceHeight_ = height_;
        }
        swapping_ = surface != EGL_NO_SURFACE;
        lock.unlock();
        {
            auto binding = swapContext_->bind(surface);
            if (swap.drawn != nullptr && binding.ok()) {
                glWaitSync(swap.drawn, 0, GL_TIMEOUT_IGNORED);
            }
            if (swap.drawn != nullptr) {
                glDeleteSync(swap.drawn);
                swap.drawn = nullptr;
            }
            if (binding.ok() && surface != EGL_NO_SURFACE) {
                swapOnto(swap, surface, waylandSurface, chooseInterval);
            } else {
                // No window to show it on (hidden): dropped, which its handlers learn.
                if (swap.index >= 0) {
                    release(swap.index, nullptr);
                }
                for (const auto& handler : swap.handlers) {
                    handler(0);
                }
            }
        }
        lock.lock();
        swapping_ = false;
        changed_.notify_all();
    }
    // Pictures still waiting are dropped, which their handlers learn.
    std::deque<Swap> dropped = std::move(swaps_);
    swaps_.clear();
    lock.unlock();
    auto binding = swapContext_->bind();
    for (Swap& swap : dropped) {
        if (binding.ok() && swap.drawn != nullptr) {
            glDeleteSync(swap.drawn);
        }
        if (swap.index >= 0) {
            release(swap.index, nullptr);
        }
        for (const auto& handler : swap.handlers) {
            handler(0);
        }
    }
    if (binding.ok()) {
        for (Picture& picture : pictures_) {
            if (picture.readFramebuffer != 0) {
                glDeleteFramebuffers(1, &picture.readFramebuffer);
                picture.readFramebuffer = 0;
            }
        }
    }
}

void EglSurfaceView::swapOnto(Swap& swap, EGLSurface surface, void* waylandSurface, bool chooseInterval) {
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
    glDisable(GL_SCISSOR_TEST);
    GLsync copied = nullptr;
    if (swap.index < 0) {
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    } else {
        // The picture is busy until released below: its fields are not written meanwhile.
        Picture& picture = pictures_[static_cast<std::size_t>(swap.index)];
        if (picture.readGeneration != picture.generation) {
            // Framebuffers are not shared between contexts: the swap context has its own.
            if (picture.readFramebuffer != 0) {
                glDeleteFramebuffers(1, &picture.readFramebuffer);
            }
            glGenFramebuffers(1, &picture.readFramebuffer);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.readFramebuffer);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   picture.drawn.texture, 0);
            picture.readGeneration = picture.generation;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.readFramebuffer);
        if (width != picture.drawn.width || height != picture.drawn.height) {
            // Resized since the picture was drawn: what it does not cover is black until the redraw.
            glViewport(0, 0, width, height);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        const GLint w = std::min<GLint>(width, picture.drawn.width);
        const GLint h = std::min<GLint>(height, picture.drawn.height);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        copied = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
    auto handlers = std::move(swap.handlers);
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
            release(swap.index, copied);
        }
        return;
    }
    const bool swapped = eglSwapBuffers(display, surface) == EGL_TRUE;
    // The swap is complete once the server has the image, not when it is queued to be sent.
    device_->display()->sync();
    const std::uint64_t swapTime = swapped ? platform::HostTime::now() : 0;
    if (swap.index >= 0) {
        release(swap.index, copied);
    }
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
        changed_.wait(lock, [this] { return !swapping_; });
        surface = std::exchange(surface_, EGL_NO_SURFACE);
        waylandWindow = std::exchange(waylandWindow_, nullptr);
        waylandSurface_ = nullptr;
        surfaceWidth_ = 0;
        surfaceHeight_ = 0;
    }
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

std::size_t EglSurfaceView::queuedSwaps() {
    std::lock_guard guard(mutex_);
    return swaps_.size();
}

std::unique_ptr<RefreshTickSource> EglSurfaceView::presentationTicks() {
    if (presentation_ == nullptr) {
        return nullptr;
    }
    return std::make_unique<FeedbackTicks>(weak_from_this());
}

} // namespace orvane::receiver::qt
