/*
 * Shows pictures from a PictureRing in a plain Xlib window through an EGL surface. The constructor
 * builds window, surface and ring, then starts the event thread and last the ring. A swap goes
 * through show, swapPicture and copyToBackBuffer, which copies the whole picture or, where the
 * back buffer's age is known, only the outdated parts. The event thread reads the window's own X
 * connection, passes new sizes to the ring and calls the resize and exit callbacks.
 */
#include "receiver/x11/WindowDrawableSource.h"

#include "platform/HostTime.h"
#include "platform/ThreadName.h"
#include "receiver/gl/RendererError.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace orvane::receiver::x11 {

WindowDrawableSource::WindowDrawableSource(std::shared_ptr<gl::GlDevice> device, int width, int height,
                                           const std::string& title,
                                           std::shared_ptr<platform::HostClock> clock)
    : device_(std::move(device))
    , clock_(std::move(clock)) {
    const auto& display = device_->display();
    if (display->platform() != gl::EglDisplay::Platform::x11) {
        throw gl::RendererError(gl::RendererError::Code::displayUnavailable);
    }
    // A connection of the window's own, apart from the EGL display's. Requests on the two have no
    // order between them, hence the syncs wherever one relies on what the other did.
    events_ = XOpenDisplay(display->displayName().c_str());
    if (events_ == nullptr) {
        throw gl::RendererError(gl::RendererError::Code::displayUnavailable);
    }
    XVisualInfo wanted{};
    // The window must have the visual of the EGL config, or no surface can be made on it.
    wanted.visualid = static_cast<VisualID>(display->nativeVisualID());
    int count = 0;
    XVisualInfo* visual = XGetVisualInfo(events_, VisualIDMask, &wanted, &count);
    if (visual == nullptr || count < 1) {
        XCloseDisplay(events_);
        throw gl::RendererError(gl::RendererError::Code::windowUnavailable);
    }
    const Window root = DefaultRootWindow(events_);
    XSetWindowAttributes attributes{};
    colormap_ = XCreateColormap(events_, root, visual->visual, AllocNone);
    attributes.colormap = colormap_;
    attributes.background_pixel = BlackPixel(events_, DefaultScreen(events_));
    // A visual other than the root's needs its own colormap and a border pixel; with the inherited
    // ones the server may refuse the window with BadMatch.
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
    // With this protocol the window manager's close button arrives as a ClientMessage instead of
    // cutting the connection.
    Atom deleteWindow = XInternAtom(events_, "WM_DELETE_WINDOW", False);
    deleteWindow_ = deleteWindow;
    XSetWMProtocols(events_, window_, &deleteWindow, 1);
    XMapWindow(events_, window_);
    // The window has to exist on the server before EGL names it on its other connection.
    XSync(events_, False);
    Window native = window_;
    surface_ = eglCreatePlatformWindowSurface(display->handle(), display->config(), &native, nullptr);
    if (surface_ == EGL_NO_SURFACE) {
        if (surface_ != EGL_NO_SURFACE) {
            eglDestroySurface(display->handle(), surface_);
        }
        XDestroyWindow(events_, window_);
        XFreeColormap(events_, colormap_);
        XCloseDisplay(events_);
        throw gl::RendererError(gl::RendererError::Code::windowUnavailable);
    }
    try {
        ring_ = std::make_unique<gl::PictureRing>(device_, clock_);
    } catch (const gl::RendererError&) {
        eglDestroySurface(display->handle(), surface_);
        XDestroyWindow(events_, window_);
        XFreeColormap(events_, colormap_);
        XCloseDisplay(events_);
        throw;
    }
    // The surface's requests reach the server now, while the window surely exists.
    display->sync();
    // The ring has its first size before either the event thread or a swap can use it.
    ring_->resize(std::max(width, 1), std::max(height, 1));
    eventThread_ = std::thread([this] { runEvents(); });
    ring_->start(*this);
}

// The event thread ends first, as it uses both the ring and the connection; the ring goes before
// the surface its pictures are swapped to. The sync lets the server handle EGL's requests before
// the window disappears. This must not run in a callback on the event thread, which cannot join
// itself.
WindowDrawableSource::~WindowDrawableSource() {
    wake_.wake();
    eventThread_.join();
    ring_.reset();
    eglDestroySurface(device_->display()->handle(), surface_);
    device_->display()->sync();
    XDestroyWindow(events_, window_);
    XFreeColormap(events_, colormap_);
    XCloseDisplay(events_);
}

const std::string& WindowDrawableSource::displayName() const {
    return device_->display()->displayName();
}

// May be called while events are handled. The event thread calls a copy taken under the lock, so a
// callback just replaced can still run once.
void WindowDrawableSource::setOnDrawableResize(std::function<void()> callback) {
    std::lock_guard guard(callbacksMutex_);
    onDrawableResize_ = std::move(callback);
}

void WindowDrawableSource::setOnExit(std::function<void()> callback) {
    std::lock_guard guard(callbacksMutex_);
    onExit_ = std::move(callback);
}

// shared_from_this needs the object to be owned by a shared_ptr already.
std::shared_ptr<gl::Drawable> WindowDrawableSource::nextDrawable() {
    return ring_->nextDrawable(shared_from_this());
}

std::size_t WindowDrawableSource::queuedSwaps() {
    return ring_->queuedSwaps();
}

// Returns the host time after the swap, or 0 when the swap failed. Needs the context that
// holdSwapContext made current on the surface.
std::uint64_t WindowDrawableSource::swapPicture(gl::PictureRing::Swap& swap) {
    ring_->waitForDrawing(swap);
    const gl::PictureRing::Picture& picture = ring_->bindForReading(swap.index);
    const EGLDisplay display = device_->display()->handle();
    EGLint width = 0;
    // Asked for at every swap, since the window may have been resized after the picture was drawn.
    EGLint height = 0;
    eglQuerySurface(display, surface_, EGL_WIDTH, &width);
    eglQuerySurface(display, surface_, EGL_HEIGHT, &height);
    const std::vector<link::PixelRect> changed = copyToBackBuffer(picture, swap, width, height);
    // Placed after the copy's commands and handed over with the picture on release, so it signals
    // when the GPU has finished reading the picture.
    GLsync copied = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    bool swapped = false;
    // An empty list stands for the whole buffer and takes the ordinary swap, as does a missing
    // extension function.
    if (!changed.empty() && swapWithDamage_ != nullptr) {
        std::vector<EGLint> rects;
        rects.reserve(changed.size() * 4);
        for (const link::PixelRect& rect : changed) {
            rects.insert(rects.end(), {static_cast<EGLint>(rect.x), static_cast<EGLint>(rect.y),
                                       static_cast<EGLint>(rect.width), static_cast<EGLint>(rect.height)});
        }
        swapped =
            swapWithDamage_(display, surface_, rects.data(), static_cast<EGLint>(changed.size())) == EGL_TRUE;
    } else {
        swapped = eglSwapBuffers(display, surface_) == EGL_TRUE;
    }
    // The swap is complete once the server has the image, not when it is queued to be sent.
    device_->display()->sync();
    const std::uint64_t swapTime = swapped ? platform::HostTime::now() : 0;
    ring_->release(swap.index, copied);
    return swapTime;
}

// Returns what differs from the last swap, or an empty list after a whole copy. The area copied
// can be larger than that: a back buffer of age 2 also lacks the previous swap's changes, while
// the window already shows them.
std::vector<link::PixelRect> WindowDrawableSource::copyToBackBuffer(const gl::PictureRing::Picture& picture,
                                                                    const gl::PictureRing::Swap& swap,
                                                                    int width, int height) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const bool sameSize = width == picture.drawn.width && height == picture.drawn.height;
    std::optional<std::vector<link::PixelRect>> area;
    if (partialSwaps_) {
        if (sameSize && swap.damage) {
            EGLint age = 0;
            eglQuerySurface(device_->display()->handle(), surface_, EGL_BUFFER_AGE_EXT, &age);
            // Asked before this swap is recorded, so the history holds only earlier swaps. Without
            // a result the whole picture is copied.
            area = windowDamage_.redrawArea(age, *swap.damage);
            windowDamage_.record(*swap.damage);
        } else {
            // A swap of unknown extent is recorded too; otherwise a later partial copy could leave
            // out what it changed.
            windowDamage_.recordWhole(width, height);
        }
    }
    if (area) {
        // The back buffer holds a picture a few swaps old: only what changed since is copied.
        for (const link::PixelRect& rect : *area) {
            // The blit takes corners, not sizes: x 10, y 20, width 30, height 40 becomes (10, 20)
            // to (40, 60). Source and target are the same, so nothing is scaled.
            const auto x0 = static_cast<GLint>(rect.x);
            const auto y0 = static_cast<GLint>(rect.y);
            const auto x1 = static_cast<GLint>(rect.x + rect.width);
            const auto y1 = static_cast<GLint>(rect.y + rect.height);
            glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // damage is set here, because area only gets a value in the branch that checked it.
        std::vector<link::PixelRect> changed = DamageHistory::simplify(*swap.damage);
        // Swapping no rectangle would mean the whole buffer: one pixel says nothing changed.
        return changed.empty() ? std::vector<link::PixelRect>{link::PixelRect{0, 0, 1, 1}} : changed;
    }
    gl::PictureRing::copyWhole(picture, width, height);
    return {};
}

// The context stays current for as long as the caller keeps the returned binding. Partial copies
// work without a damage extension too; the swap then just covers the whole buffer.
std::optional<gl::GlContext::Binding> WindowDrawableSource::holdSwapContext(gl::GlContext& swapContext) {
    std::optional<gl::GlContext::Binding> binding(swapContext.bind(surface_));
    bound_ = binding->ok();
    const auto& display = device_->display();
    // Only where the back buffer's age is known can a part of it be brought up to date.
    if (display->hasExtension("EGL_EXT_buffer_age")) {
        partialSwaps_ = true;
        const char* name =
            display->hasExtension("EGL_KHR_swap_buffers_with_damage")   ? "eglSwapBuffersWithDamageKHR"
            : display->hasExtension("EGL_EXT_swap_buffers_with_damage") ? "eglSwapBuffersWithDamageEXT"
                                                                        : nullptr;
        if (name != nullptr) {
            swapWithDamage_ = reinterpret_cast<SwapWithDamage>(eglGetProcAddress(name));
        }
    }
    return binding;
}

// Without a current context nothing can be drawn, so the ring gets the swap back and no handler is
// called here. Otherwise each handler gets swapPicture's time, including its 0 for a failed swap.
void WindowDrawableSource::show(gl::PictureRing::Swap swap) {
    if (!bound_) {
        ring_->drop(swap);
        return;
    }
    const std::uint64_t presented = swapPicture(swap);
    for (const auto& handler : swap.handlers) {
        handler(presented);
    }
}

void WindowDrawableSource::runEvents() {
    platform::ThreadName::setCurrent("Orvane.window");
    for (;;) {
        bool resized = false;
        bool exit = false;
        // Xlib may already have read events into its queue, where waiting on the descriptor would
        // not notice them. Taking them all first also turns a burst of size changes into one
        // callback.
        while (XPending(events_) > 0) {
            XEvent event{};
            XNextEvent(events_, &event);
            switch (event.type) {
            case ConfigureNotify:
                if (ring_->resize(event.xconfigure.width, event.xconfigure.height)) {
                    resized = true;
                }
                break;
            case Expose:
                // Count 0 marks the last Expose of a series. The lost content needs a new picture
                // even at the same size, so it is reported as a resize.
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
                ring_->close();
                exit = true;
                break;
            default:
                break;
            }
        }
        // Called without the lock, so that a callback may itself set callbacks without a deadlock.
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
        // Empty once the destructor has called wake; an error or hang-up means the X connection is
        // gone. Either ends the thread.
        const std::optional<short> events = wake_.waitFor(ConnectionNumber(events_));
        if (!events || (*events & (POLLERR | POLLHUP)) != 0) {
            return;
        }
    }
}

} // namespace orvane::receiver::x11
