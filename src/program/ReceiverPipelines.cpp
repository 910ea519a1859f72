/*
 * Supplies the functions that make a receiver's renderer, one call per connection, in three kinds:
 * drawing into Qt windows, drawing into offscreen framebuffers, and keeping frames in host memory.
 * The first two build the same GlReceiverPipeline and differ in the EGL display and in the
 * function that makes its window from the session's request. When ORVANE_HAVE_RENDER is off, both
 * become a function that throws, while the host memory kind exists in either build.
 */
#include "program/ReceiverPipelines.h"

#include "platform/Error.h"
#include "program/HeadlessReceiverPipeline.h"

#if ORVANE_HAVE_RENDER
#include "program/GlReceiverPipeline.h"
#include "receiver/gl/OffscreenDrawableSource.h"
#include "receiver/qt/QtDisplayWindows.h"
#include "receiver/x11/PresentRefreshTicks.h"
#endif

namespace orvane::program {

#if ORVANE_HAVE_RENDER

namespace {

using receiver::gl::DisplayWindow;
using session::ReceiverDisplay;

// Offscreen framebuffers of the sender's size standing in for a window: nothing to show, raise
// or leave.
class OffscreenWindow : public DisplayWindow {
public:
    OffscreenWindow(std::shared_ptr<receiver::gl::GlDevice> device, int width, int height)
        : view_(std::make_shared<receiver::gl::OffscreenDrawableSource>(std::move(device), width, height)) {}

    std::shared_ptr<receiver::gl::DrawableSource> view() const override { return view_; }
    // The size is fixed at construction and no user can leave this window, so neither callback is
    // kept.
    void setOnDrawableResize(std::function<void()>) override {}
    void setOnExit(std::function<void()>) override {}
    void present() override { shown_ = true; }
    void orderOut() override { shown_ = false; }
    bool isShown() const override { return shown_; }
    double screenRefreshRate() const override { return 0; }
    std::unique_ptr<receiver::RefreshTickSource> refreshTicks() override { return nullptr; }

private:
    std::shared_ptr<receiver::gl::OffscreenDrawableSource> view_;
    bool shown_ = false;
};

} // namespace

// The returned function holds a shared pointer to a still empty unique_ptr. Copies of a
// std::function then share one QtDisplayWindows, whichever copy is called first.
MakeReceiverPipeline windowPipelines() {
    // Made at the first connection, on the main thread, once the application exists.
    auto windows = std::make_shared<std::unique_ptr<receiver::qt::QtDisplayWindows>>();
    return [windows](std::shared_ptr<measurement::ReceiverStats> stats) {
        // If making the windows throws, the holder stays empty and the next connection tries
        // again.
        if (!*windows) {
            *windows = std::make_unique<receiver::qt::QtDisplayWindows>(
                [](const std::string& displayName, unsigned long window) {
                    return std::make_unique<receiver::x11::PresentRefreshTicks>(displayName, window);
                });
        }
        receiver::qt::QtDisplayWindows& made = **windows;
        return std::make_unique<GlReceiverPipeline>(
            std::move(stats), made.eglDisplay(),
            [windows](const std::shared_ptr<receiver::gl::GlDevice>& device,
                      const ReceiverDisplay::Request& request) -> std::unique_ptr<DisplayWindow> {
                // The window function captures the holder as well, so the windows live as long as
                // a pipeline keeps this function.
                if (request.fullScreen) {
                    // Without a built-in screen, the primary one.
                    return (*windows)->makeFullScreenWindow(device,
                                                            request.screen.value_or(platform::ScreenInfo{}));
                }
                return (*windows)->makeLoopbackWindow(device, request.contentWidth, request.contentHeight,
                                                      request.aspectWidth, request.aspectHeight);
            });
    };
}

// Nothing is shared between connections here: each call asks for a surfaceless display of its own.
MakeReceiverPipeline offscreenPipelines() {
    return [](std::shared_ptr<measurement::ReceiverStats> stats) {
        return std::make_unique<GlReceiverPipeline>(
            std::move(stats), receiver::gl::EglDisplay::surfaceless(),
            [](const std::shared_ptr<receiver::gl::GlDevice>& device,
               const ReceiverDisplay::Request& request) -> std::unique_ptr<DisplayWindow> {
                // Takes the size of the frames, not the content or aspect size that the loopback
                // window uses, and ignores a request for full screen.
                return std::make_unique<OffscreenWindow>(device, request.frameWidth, request.frameHeight);
            });
    };
}

#else

namespace {

// This build leaves the renderer out: every connection fails as one without a GPU does.
MakeReceiverPipeline withoutRenderer() {
    // Throws when a connection asks for its renderer, not when the function is handed out, so
    // setting up the platforms still succeeds in such a build.
    return [](std::shared_ptr<measurement::ReceiverStats>) -> std::unique_ptr<session::ReceiverPipeline> {
        throw platform::Error("No OpenGL device");
    };
}

} // namespace

MakeReceiverPipeline windowPipelines() {
    return withoutRenderer();
}

MakeReceiverPipeline offscreenPipelines() {
    return withoutRenderer();
}

#endif

MakeReceiverPipeline hostMemoryPipelines() {
    return [](std::shared_ptr<measurement::ReceiverStats> stats) {
        return std::make_unique<HeadlessReceiverPipeline>(std::move(stats));
    };
}

} // namespace orvane::program
