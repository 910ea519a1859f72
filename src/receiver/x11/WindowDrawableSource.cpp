#include "receiver/x11/WindowDrawableSource.h"

#include "platform/HostTime.h"
#include "platform/ThreadName.h"
#include "receiver/gl/RendererError.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace orvane::receiver::x11 {

namespace {

void sleepUntil(std::uint64_t hostTime) {
    timespec until{};
    until.tv_sec = static_cast<time_t>(hostTime / 1'000'000'000ULL);
    until.tv_nsec = static_cast<long>(hostTime % 1'000'000'000ULL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace

class WindowDrawableSource::WindowDrawable : public gl::Drawable {
public:
    explicit WindowDrawable(std::shared_ptr<WindowDrawableSource> source)
        : source_(std::move(source)) {}

    EGLSurface surface() const override { return source_->surface_; }

    Size prepare() override {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        EGLint width = 0;
        EGLint height = 0;
        const EGLDisplay display = source_->device_->display()->handle();
        eglQuerySurface(display, source_->surface_, EGL_WIDTH, &width);
        eglQuerySurface(display, source_->surface_, EGL_HEIGHT, &height);
        return Size{width, height};
    }

    void addPresentedHandler(std::function<void(std::uint64_t)> handler) override {
        handlers_.push_back(std::move(handler));
    }

    void present() override { presentAt(0); }

    void presentAt(std::uint64_t hostTime) override {
        if (hostTime > platform::HostTime::now()) {
            sleepUntil(hostTime);
        }
        source_->swap([handlers = std::move(handlers_)](std::uint64_t time) {
            for (const auto& handler : handlers) {
                handler(time);
            }
        });
        handlers_.clear();
    }

private:
    std::shared_ptr<WindowDrawableSource> source_;
    std::vector<std::function<void(std::uint64_t)>> handlers_;
};

WindowDrawableSource::WindowDrawableSource(std::shared_ptr<gl::GlDevice> device, int width, int height,
                                           const std::string& title)
    : device_(std::move(device)) {
    const auto& display = device_->display();
    if (display->platform() != gl::EglDisplay::Platform::x11) {
        throw gl::RendererError(gl::RendererError::Code::noDevice);
    }
    events_ = XOpenDisplay(display->displayName().c_str());
    if (events_ == nullptr) {
        throw gl::RendererError(gl::RendererError::Code::noDevice);
    }
    XVisualInfo wanted{};
    wanted.visualid = static_cast<VisualID>(display->nativeVisualID());
    int count = 0;
    XVisualInfo* visual = XGetVisualInfo(events_, VisualIDMask, &wanted, &count);
    if (visual == nullptr || count < 1) {
        XCloseDisplay(events_);
        throw gl::RendererError(gl::RendererError::Code::noDevice);
    }
    const Window root = DefaultRootWindow(events_);
    XSetWindowAttributes attributes{};
    colormap_ = XCreateColormap(events_, root, visual->visual, AllocNone);
    attributes.colormap = colormap_;
    attributes.background_pixel = BlackPixel(events_, DefaultScreen(events_));
    attributes.border_pixel = 0;
    attributes.event_mask = StructureNotifyMask | ExposureMask | KeyPressMask;
    window_ =
        XCreateWindow(events_, root, 0, 0, static_cast<unsigned>(std::max(width, 1)),
                      static_cast<unsigned>(std::max(height, 1)), 0, visual->depth, InputOutput,
                      visual->visual, CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    XFree(visual);
    XStoreName(events_, window_, title.c_str());
    XClassHint hint{};
    std::string name = "orvane";
    hint.res_name = name.data();
    hint.res_class = name.data();
    XSetClassHint(events_, window_, &hint);
    Atom deleteWindow = XInternAtom(events_, "WM_DELETE_WINDOW", False);
    deleteWindow_ = deleteWindow;
    XSetWMProtocols(events_, window_, &deleteWindow, 1);
    XMapWindow(events_, window_);
    XSync(events_, False);
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);

    Window native = window_;
    surface_ = eglCreatePlatformWindowSurface(display->handle(), display->config(), &native, nullptr);
    if (surface_ == EGL_NO_SURFACE) {
        if (surface_ != EGL_NO_SURFACE) {
            eglDestroySurface(display->handle(), surface_);
        }
        XDestroyWindow(events_, window_);
        XFreeColormap(events_, colormap_);
        XCloseDisplay(events_);
        throw gl::RendererError(gl::RendererError::Code::noDevice);
    }
    // The surface's requests reach the server now, while the window surely exists.
    display->sync();
    eventThread_ = std::thread([this] { runEvents(); });
}

WindowDrawableSource::~WindowDrawableSource() {
    wake_.wake();
    eventThread_.join();
    eglDestroySurface(device_->display()->handle(), surface_);
    device_->display()->sync();
    XDestroyWindow(events_, window_);
    XFreeColormap(events_, colormap_);
    XCloseDisplay(events_);
}

const std::string& WindowDrawableSource::displayName() const {
    return device_->display()->displayName();
}

void WindowDrawableSource::setOnDrawableResize(std::function<void()> callback) {
    std::lock_guard guard(callbacksMutex_);
    onDrawableResize_ = std::move(callback);
}

void WindowDrawableSource::setOnExit(std::function<void()> callback) {
    std::lock_guard guard(callbacksMutex_);
    onExit_ = std::move(callback);
}

std::shared_ptr<gl::Drawable> WindowDrawableSource::nextDrawable() {
    if (closed_) {
        return nullptr;
    }
    return std::make_shared<WindowDrawable>(shared_from_this());
}

void WindowDrawableSource::swap(std::function<void(std::uint64_t)> report) {
    const bool swapped = eglSwapBuffers(device_->display()->handle(), surface_) == EGL_TRUE;
    // The swap is complete once the server has the image, not when it is queued to be sent.
    device_->display()->sync();
    const std::uint64_t swapTime = swapped ? platform::HostTime::now() : 0;
    auto deliver = [report, swapTime](std::uint64_t) { report(swapTime); };
    if (!device_->completion().afterCommands(deliver)) {
        report(swapTime);
    }
}

void WindowDrawableSource::runEvents() {
    platform::ThreadName::setCurrent("Orvane.window");
    pollfd fds[2] = {{ConnectionNumber(events_), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    for (;;) {
        bool resized = false;
        bool exit = false;
        while (XPending(events_) > 0) {
            XEvent event{};
            XNextEvent(events_, &event);
            switch (event.type) {
            case ConfigureNotify:
                if (event.xconfigure.width != width_.load() || event.xconfigure.height != height_.load()) {
                    width_ = event.xconfigure.width;
                    height_ = event.xconfigure.height;
                    resized = true;
                }
                break;
            case Expose:
                if (event.xexpose.count == 0) {
                    resized = true;
                }
                break;
            case KeyPress:
                if (XLookupKeysym(&event.xkey, 0) == XK_Escape) {
                    exit = true;
                }
                break;
            case ClientMessage:
                if (static_cast<unsigned long>(event.xclient.data.l[0]) == deleteWindow_) {
                    exit = true;
                }
                break;
            case DestroyNotify:
                closed_ = true;
                exit = true;
                break;
            default:
                break;
            }
        }
        std::function<void()> onResize;
        std::function<void()> onExit;
        {
            std::lock_guard guard(callbacksMutex_);
            onResize = onDrawableResize_;
            onExit = onExit_;
        }
        if (resized && onResize) {
            onResize();
        }
        if (exit && onExit) {
            onExit();
        }
        fds[0].revents = 0;
        fds[1].revents = 0;
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
            return;
        }
    }
}

} // namespace orvane::receiver::x11
