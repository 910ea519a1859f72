/*
 * Carries pictures from the render thread to an X11 window through a ring of textures whose state
 * one mutex and one condition variable guard. nextDrawable marks a free picture busy, prepare
 * readies its texture, present queues it with a fence, and the swap thread copies it to the back
 * buffer, swaps and releases it. Two fences order the GPU work across the contexts: drawing before
 * the copy, and the copy before the next drawing into the same texture. A second thread reads X
 * events, stores the window's size and closed state, and calls the owner's callbacks.
 */
#include "receiver/x11/WindowDrawableSource.h"

#include "platform/HostTime.h"
#include "platform/ThreadName.h"
#include "receiver/gl/RendererError.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace orvane::receiver::x11 {

// One turn of one ring picture, from nextDrawable until it is presented or given up. Its shared
// pointer keeps the window and the ring alive for as long as the renderer holds it.
class WindowDrawableSource::WindowDrawable : public gl::Drawable {
public:
    WindowDrawable(std::shared_ptr<WindowDrawableSource> source, int index, int width, int height, int age)
        : source_(std::move(source))
        , index_(index)
        , width_(width)
        , height_(height)
        , age_(age) {}

    ~WindowDrawable() override {
        // Passing no fence leaves one from an earlier copy in place, so the next preparePicture
        // still waits for it.
        if (!queued_) {
            // Never presented: the picture is free again at once.
            source_->release(index_, nullptr);
        }
    }

    // The renderer draws into the picture's texture, so it needs no window surface.
    EGLSurface surface() const override { return EGL_NO_SURFACE; }
    Size prepare() override { return source_->preparePicture(index_, width_, height_); }
    void addPresentedHandler(std::function<void(std::uint64_t)> handler) override {
        handlers_.push_back(std::move(handler));
    }
    void present() override { presentAt(0); }
    int age() const override { return age_; }
    void setDamage(const std::vector<PixelRect>& changed) override { damage_ = changed; }
    // Needs the drawing context current, since the fence must follow the picture's drawing
    // commands. A hostTime of 0 is never later than the clock, so such a picture goes out as soon
    // as its turn comes.
    void presentAt(std::uint64_t hostTime) override {
        queued_ = true;
        Swap swap;
        swap.index = index_;
        swap.notBefore = hostTime;
        swap.damage = std::move(damage_);
        swap.handlers = std::move(handlers_);
        // The swap thread's context waits for the drawing on the GPU, not this thread.
        swap.drawn = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        // A fence must be flushed by the context that made it, or a wait in another context might
        // never end.
        if (swap.drawn != nullptr) {
            glFlush();
        } else {
            // Without a fence this thread waits for the GPU itself, so swapPicture can skip its
            // wait.
            glFinish();
        }
        source_->queueSwap(std::move(swap));
    }

private:
    std::shared_ptr<WindowDrawableSource> source_;
    int index_;
    int width_;
    int height_;
    int age_;
    bool queued_ = false;
    // No value means the change is unknown and the whole picture is copied; an empty list means
    // that nothing changed.
    std::optional<std::vector<PixelRect>> damage_;
    std::vector<std::function<void(std::uint64_t)>> handlers_;
};

// A throwing constructor runs no destructor, so each failure path frees by hand what was made
// before it, in reverse order. The threads start last because they use the finished window,
// surface and context.
WindowDrawableSource::WindowDrawableSource(std::shared_ptr<gl::GlDevice> device, int width, int height,
                                           const std::string& title,
                                           std::shared_ptr<platform::HostClock> clock)
    : device_(std::move(device))
    , clock_(std::move(clock))
    , pictures_(pictureCount) {
    const auto& display = device_->display();
    if (display->platform() != gl::EglDisplay::Platform::x11) {
        throw gl::RendererError(gl::RendererError::Code::displayUnavailable);
    }
    events_ = XOpenDisplay(display->displayName().c_str());
    if (events_ == nullptr) {
        throw gl::RendererError(gl::RendererError::Code::displayUnavailable);
    }
    // The window must have the visual of the EGL config, or EGL cannot make a surface for it.
    XVisualInfo wanted{};
    wanted.visualid = static_cast<VisualID>(display->nativeVisualID());
    int count = 0;
    XVisualInfo* visual = XGetVisualInfo(events_, VisualIDMask, &wanted, &count);
    if (visual == nullptr || count < 1) {
        XCloseDisplay(events_);
        throw gl::RendererError(gl::RendererError::Code::windowUnavailable);
    }
    const Window root = DefaultRootWindow(events_);
    XSetWindowAttributes attributes{};
    // That visual may differ from the root window's. X then demands a matching colormap and an
    // explicit border pixel, because the inherited defaults would fail with BadMatch.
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
    // With this protocol set, the window manager asks for a close by a ClientMessage, which
    // runEvents recognizes by the atom kept here, instead of cutting the connection.
    Atom deleteWindow = XInternAtom(events_, "WM_DELETE_WINDOW", False);
    deleteWindow_ = deleteWindow;
    XSetWMProtocols(events_, window_, &deleteWindow, 1);
    XMapWindow(events_, window_);
    // The server must know the window before EGL names it over a different connection; requests on
    // two connections have no order between them.
    XSync(events_, False);
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);

    // The platform call takes a pointer to the window's ID, not the ID itself.
    Window native = window_;
    surface_ = eglCreatePlatformWindowSurface(display->handle(), display->config(), &native, nullptr);
    if (surface_ == EGL_NO_SURFACE) {
        XDestroyWindow(events_, window_);
        XFreeColormap(events_, colormap_);
        XCloseDisplay(events_);
        throw gl::RendererError(gl::RendererError::Code::windowUnavailable);
    }
    try {
        // Made from the drawing context so that both can use the same textures and fences.
        swapContext_ = std::make_unique<gl::GlContext>(display, &device_->drawingContext());
    } catch (const gl::RendererError&) {
        eglDestroySurface(display->handle(), surface_);
        XDestroyWindow(events_, window_);
        XFreeColormap(events_, colormap_);
        XCloseDisplay(events_);
        throw;
    }
    // The surface's requests reach the server now, while the window surely exists.
    display->sync();
    eventThread_ = std::thread([this] { runEvents(); });
    swapThread_ = std::thread([this] { runSwaps(); });
}

// The event thread goes first, so no callback runs during the rest. The swap thread then empties
// its queue, telling the handlers of unshown pictures 0, and only after that are the objects it
// used destroyed.
WindowDrawableSource::~WindowDrawableSource() {
    wake_.wake();
    eventThread_.join();
    {
        std::lock_guard guard(mutex_);
        // Set under the lock, so the swap thread cannot miss it between testing stopping_ and
        // starting to wait.
        stopping_ = true;
    }
    changed_.notify_all();
    swapThread_.join();
    for (const Picture& picture : pictures_) {
        // Textures and leftover fences are handed to the drawing context, which need not be
        // current on this thread.
        picture.drawn.destroyLater(device_->drawingContext());
        if (picture.copied != nullptr) {
            device_->drawingContext().destroyLater([copied = picture.copied] { glDeleteSync(copied); });
        }
    }
    swapContext_.reset();
    eglDestroySurface(device_->display()->handle(), surface_);
    // EGL's requests about the surface must reach the server before the other connection destroys
    // the window.
    device_->display()->sync();
    XDestroyWindow(events_, window_);
    XFreeColormap(events_, colormap_);
    XCloseDisplay(events_);
}

const std::string& WindowDrawableSource::displayName() const {
    return device_->display()->displayName();
}

// runEvents calls a copy taken under this lock, so a callback just replaced may still run once
// more.
void WindowDrawableSource::setOnDrawableResize(std::function<void()> callback) {
    std::lock_guard guard(callbacksMutex_);
    onDrawableResize_ = std::move(callback);
}

void WindowDrawableSource::setOnExit(std::function<void()> callback) {
    std::lock_guard guard(callbacksMutex_);
    onExit_ = std::move(callback);
}

std::shared_ptr<gl::Drawable> WindowDrawableSource::nextDrawable() {
    std::unique_lock lock(mutex_);
    // One fixed deadline for all rounds: wakeups that free no picture do not lengthen the 100 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (;;) {
        if (closed_) {
            return nullptr;
        }
        // The size is fixed for this drawable here; a resize while it is drawn is dealt with in
        // copyToBackBuffer.
        const int width = width_.load();
        const int height = height_.load();
        for (std::size_t i = 0; i < pictures_.size(); ++i) {
            Picture& picture = pictures_[i];
            if (!picture.busy) {
                picture.busy = true;
                return std::make_shared<WindowDrawable>(shared_from_this(), static_cast<int>(i), width,
                                                        height, picture.drawn.age(presents_, width, height));
            }
        }
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            return nullptr;
        }
    }
}

std::size_t WindowDrawableSource::queuedSwaps() {
    std::lock_guard guard(mutex_);
    return swaps_.size();
}

gl::Drawable::Size WindowDrawableSource::preparePicture(int index, int width, int height) {
    // Only the owner of a busy picture touches its drawing objects; the lock orders the rest.
    Picture* picture = nullptr;
    GLsync copied = nullptr;
    {
        std::lock_guard guard(mutex_);
        picture = &pictures_[static_cast<std::size_t>(index)];
        // Taking the fence out under the lock makes this call its sole owner, so it is waited for
        // and deleted once.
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
    // The size is compared too because a new texture can get the old name: if texture 7 goes from
    // 1280 x 720 to 1920 x 1080 and is again named 7, the generation still rises and the swap
    // thread renews its framebuffer.
    if (picture->drawn.texture != before || beforeWidth != width || beforeHeight != height) {
        picture->generation += 1;
    }
    return gl::Drawable::Size{width, height};
}

void WindowDrawableSource::queueSwap(Swap swap) {
    {
        std::lock_guard guard(mutex_);
        // Presents are counted when queued, not when swapped, so picture ages follow the drawing
        // order even if a swap is held, fails or is dropped. The first one is number 1.
        presents_ += 1;
        pictures_[static_cast<std::size_t>(swap.index)].drawn.presentedAs = presents_;
        swaps_.push_back(std::move(swap));
    }
    // The swap thread and a waiting nextDrawable share this condition, so waking just one could
    // wake the wrong one.
    changed_.notify_all();
}

// Called by the render thread for a picture never presented and by the swap thread for the others.
// A fence still stored is replaced and then deleted outside the lock.
void WindowDrawableSource::release(int index, GLsync copied) {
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

// Returns the host time after the swap, or 0 when it failed. The picture is released either way,
// or failures would use up the ring.
std::uint64_t WindowDrawableSource::swapPicture(const Swap& swap) {
    if (swap.drawn != nullptr) {
        glWaitSync(swap.drawn, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(swap.drawn);
    }
    // The picture is busy until released below: its fields are not written meanwhile.
    Picture& picture = pictures_[static_cast<std::size_t>(swap.index)];
    // Both counters start at 0, so the first texture, which raises generation to 1, gets a
    // framebuffer here; later swaps reuse it until the texture changes.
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
    const EGLDisplay display = device_->display()->handle();
    EGLint width = 0;
    EGLint height = 0;
    // The surface is asked for its real size, as the window may have been resized since the
    // picture was drawn.
    eglQuerySurface(display, surface_, EGL_WIDTH, &width);
    eglQuerySurface(display, surface_, EGL_HEIGHT, &height);
    const std::vector<PixelRect> changed = copyToBackBuffer(picture, swap, width, height);
    // Placed after the copy and before the swap, whose implicit flush also submits this fence for
    // the drawing context to wait on.
    GLsync copied = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    bool swapped = false;
    if (!changed.empty() && swapWithDamage_ != nullptr) {
        std::vector<EGLint> rects;
        rects.reserve(changed.size() * 4);
        for (const PixelRect& rect : changed) {
            // EGL wants x, y, width and height with the origin at the bottom left, as the blits
            // have it. A rectangle 10, 20, 30, 40 is passed as it is, while its blit runs from 10,
            // 20 to 40, 60.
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
    release(swap.index, copied);
    return swapTime;
}

std::vector<PixelRect> WindowDrawableSource::copyToBackBuffer(const Picture& picture, const Swap& swap,
                                                              int width, int height) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.readFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const bool sameSize = width == picture.drawn.width && height == picture.drawn.height;
    std::optional<std::vector<PixelRect>> area;
    if (partialSwaps_) {
        if (sameSize && swap.damage) {
            // Age 1 means the buffer holds the last swapped picture, and 2 the one before, which
            // also lacks the last swap's changes. Age 0 means its contents are undefined.
            EGLint age = 0;
            eglQuerySurface(device_->display()->handle(), surface_, EGL_BUFFER_AGE_EXT, &age);
            // The area is worked out before this swap is recorded, while the history still ends at
            // the previous one.
            area = windowDamage_.redrawArea(age, *swap.damage);
            windowDamage_.record(*swap.damage);
        } else {
            // Unknown damage or a different size counts as a change of the whole window, so later
            // partial copies do not rely on older contents.
            windowDamage_.recordWhole(width, height);
        }
    }
    if (area) {
        // The back buffer holds a picture a few swaps old: only what changed since is copied.
        for (const PixelRect& rect : *area) {
            const auto x0 = static_cast<GLint>(rect.x);
            const auto y0 = static_cast<GLint>(rect.y);
            const auto x1 = static_cast<GLint>(rect.x + rect.width);
            const auto y1 = static_cast<GLint>(rect.y + rect.height);
            glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // What is swapped is this picture's change against the one on screen, which can be less
        // than the area copied to bring an older buffer up to date.
        std::vector<PixelRect> changed = DamageHistory::simplify(*swap.damage);
        // Swapping no rectangle would mean the whole buffer: one pixel says nothing changed.
        return changed.empty() ? std::vector<PixelRect>{PixelRect{0, 0, 1, 1}} : changed;
    }
    if (!sameSize) {
        // Resized since the picture was drawn: what it does not cover is black until the redraw.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Only the common part is copied, unscaled. A picture of 800 x 600 in a window of 1000 x 700
    // fills 800 x 600 from the lower left corner.
    const GLint w = std::min<GLint>(width, picture.drawn.width);
    const GLint h = std::min<GLint>(height, picture.drawn.height);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return {};
}

// The context stays bound to the window for the thread's whole life. If binding fails, the loop
// still takes swaps, frees their pictures and reports 0, so the renderer does not run out of
// pictures.
void WindowDrawableSource::runSwaps() {
    platform::ThreadName::setCurrent("Orvane.swap");
    auto binding = swapContext_->bind(surface_);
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
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (swaps_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // Held until its time; the ones behind it wait their turn.
        if (const std::uint64_t notBefore = swaps_.front().notBefore; notBefore > clock_->now()) {
            // A new swap, a freed picture or stopping can end this wait early, so the loop tests
            // everything again.
            clock_->waitUntil(changed_, lock, notBefore);
            continue;
        }
        Swap swap = std::move(swaps_.front());
        swaps_.pop_front();
        // Swapping and handlers run unlocked, so the renderer can go on taking and queueing
        // pictures, and a handler may call queuedSwaps without deadlock. A slow handler delays the
        // next swap.
        lock.unlock();
        std::uint64_t presented = 0;
        if (binding.ok()) {
            presented = swapPicture(swap);
        } else {
            release(swap.index, nullptr);
        }
        for (const auto& handler : swap.handlers) {
            handler(presented);
        }
        lock.lock();
    }
    // Pictures still waiting are dropped, which their handlers learn.
    std::deque<Swap> dropped = std::move(swaps_);
    swaps_.clear();
    lock.unlock();
    for (Swap& swap : dropped) {
        if (binding.ok() && swap.drawn != nullptr) {
            glDeleteSync(swap.drawn);
        }
        release(swap.index, nullptr);
        for (const auto& handler : swap.handlers) {
            handler(0);
        }
    }
    // Framebuffers belong to this context, so they must go while it is still bound here.
    if (binding.ok()) {
        for (Picture& picture : pictures_) {
            if (picture.readFramebuffer != 0) {
                glDeleteFramebuffers(1, &picture.readFramebuffer);
                picture.readFramebuffer = 0;
            }
        }
    }
}

void WindowDrawableSource::runEvents() {
    platform::ThreadName::setCurrent("Orvane.window");
    pollfd fds[2] = {{ConnectionNumber(events_), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    for (;;) {
        bool resized = false;
        bool exit = false;
        // Events are drained before poll because Xlib may already have read them into its own
        // queue, where the socket no longer shows them. The flags merge a batch, so ten size
        // changes lead to one callback.
        while (XPending(events_) > 0) {
            XEvent event{};
            XNextEvent(events_, &event);
            switch (event.type) {
            case ConfigureNotify:
                // Moving the window also sends ConfigureNotify; only a new size counts.
                if (event.xconfigure.width != width_.load() || event.xconfigure.height != height_.load()) {
                    width_ = event.xconfigure.width;
                    height_ = event.xconfigure.height;
                    resized = true;
                }
                break;
            case Expose:
                // count tells how many Expose events still follow, so only the last of a series
                // asks for a redraw, through the resize callback.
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
                // A close request leaves the window open; the owner decides in onExit what to do.
                if (static_cast<unsigned long>(event.xclient.data.l[0]) == deleteWindow_) {
                    exit = true;
                }
                break;
            case DestroyNotify:
                // From here on nextDrawable returns null.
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
            // Calling copies outside the lock lets a callback set a new one without deadlock.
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
        // Cleared because an interrupted poll may leave old results, which the tests below would
        // take for new ones.
        fds[0].revents = 0;
        fds[1].revents = 0;
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        // The destructor's wake ends the thread.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
            return;
        }
    }
}

} // namespace orvane::receiver::x11
