// The "gl" sink: frames drawn by the OpenGL renderer, headless into offscreen framebuffers or,
// with --window, into an ordinary resizable X11 window on $DISPLAY (Escape closes it and ends
// the tool).

#include "Commands.h"

#if ORVANE_HAVE_RENDER

#include "receiver/gl/EglDisplay.h"
#include "receiver/gl/FrameRenderer.h"
#include "receiver/gl/RenderPipeline.h"
#include "receiver/x11/WindowDrawableSource.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cmath>

namespace orvane::tools {

namespace {

constexpr int largestWindowWidth = 1280;
constexpr int largestWindowHeight = 800;

// A window of the frames' shape, no larger than the largest window.
std::shared_ptr<receiver::gl::DrawableSource>
makeWindow(const std::shared_ptr<receiver::gl::FrameRenderer>& renderer, int width, int height) {
    const double scale = std::min({1.0, static_cast<double>(largestWindowWidth) / width,
                                   static_cast<double>(largestWindowHeight) / height});
    auto window = std::make_shared<receiver::x11::WindowDrawableSource>(
        renderer->device(), std::max(1, static_cast<int>(std::lround(width * scale))),
        std::max(1, static_cast<int>(std::lround(height * scale))), "orvane-link receive");
    window->setOnDrawableResize([weak = std::weak_ptr<receiver::gl::FrameRenderer>(renderer)] {
        if (auto r = weak.lock()) {
            r->requestRedraw();
        }
    });
    window->setOnExit([] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    return window;
}

} // namespace

std::unique_ptr<receiver::ReceivePipeline> makeGlPipeline(const SinkContext& context) {
    if (context.options.has("--window")) {
        return std::make_unique<receiver::gl::RenderPipeline>(context.stats, receiver::gl::EglDisplay::x11(),
                                                              makeWindow);
    }
    return std::make_unique<receiver::gl::RenderPipeline>(context.stats,
                                                          receiver::gl::EglDisplay::surfaceless());
}

} // namespace orvane::tools

#endif
