// The "gl" sink: frames drawn by the OpenGL renderer, headless into offscreen framebuffers or,
// with --window, into an ordinary resizable X11 window on $DISPLAY (Escape closes it and ends
// the tool). Presented frames are acknowledged from the drawables' presented times.

#include "ReceiveSink.h"

#if ORVANE_HAVE_RENDER

#include "receiver/gl/FrameRenderer.h"
#include "receiver/gl/OffscreenDrawableSource.h"
#include "receiver/gl/PresentationDriver.h"
#include "receiver/x11/WindowDrawableSource.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace orvane::tools {

namespace {

constexpr int largestWindowWidth = 1280;
constexpr int largestWindowHeight = 800;

// Calls the tool's callbacks until shutdown, and never after it returns.
class Gate {
public:
    template <typename F> void call(F&& f) {
        std::lock_guard guard(mutex_);
        if (open_) {
            f();
        }
    }
    void close() {
        std::lock_guard guard(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    bool open_ = true;
};

// The renderer as the receiver's sink; the hello's size decides the drawables, so the view and
// its driver are made on the first configure.
class GlFrameSink : public receiver::FrameSink {
public:
    GlFrameSink(std::shared_ptr<receiver::gl::FrameRenderer> renderer, bool window)
        : renderer_(std::move(renderer))
        , window_(window) {}

    ~GlFrameSink() override { stop(); }

    void configure(int width, int height) override {
        renderer_->configure(width, height);
        std::lock_guard guard(mutex_);
        if (stopped_) {
            return;
        }
        if (driver_) {
            if (offscreen_) {
                offscreen_->setSize(width, height);
            }
            return;
        }
        std::shared_ptr<receiver::gl::DrawableSource> source;
        if (window_) {
            const double scale = std::min({1.0, static_cast<double>(largestWindowWidth) / width,
                                           static_cast<double>(largestWindowHeight) / height});
            windowSource_ = std::make_shared<receiver::x11::WindowDrawableSource>(
                renderer_->device(), std::max(1, static_cast<int>(std::lround(width * scale))),
                std::max(1, static_cast<int>(std::lround(height * scale))), "orvane-link receive");
            windowSource_->setOnDrawableResize(
                [weak = std::weak_ptr<receiver::gl::FrameRenderer>(renderer_)] {
                    if (auto renderer = weak.lock()) {
                        renderer->requestRedraw();
                    }
                });
            windowSource_->setOnExit([] {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
            });
            source = windowSource_;
        } else {
            offscreen_ =
                std::make_shared<receiver::gl::OffscreenDrawableSource>(renderer_->device(), width, height);
            source = offscreen_;
        }
        driver_ = std::make_shared<receiver::gl::PresentationDriver>(source, renderer_);
        driver_->start();
    }
    receiver::FrameSlotRef acquireSlot() override { return renderer_->acquireSlot(); }
    void submit(receiver::ReceivedFrame frame) override { renderer_->submit(std::move(frame)); }
    void recycle(const std::vector<receiver::FrameSlotRef>& given) override { renderer_->recycle(given); }

    // Lets the frames that arrived before the end reach the glass, for a little while.
    void drain(std::chrono::milliseconds limit) {
        std::shared_ptr<receiver::gl::PresentationDriver> driver;
        {
            std::lock_guard guard(mutex_);
            driver = driver_;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (driver && (renderer_->pendingFrames() > 0 || driver->inFlightCount() > 0) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Ends drawing; the window goes after the driver that draws into it.
    void stop() {
        std::shared_ptr<receiver::gl::PresentationDriver> driver;
        std::shared_ptr<receiver::x11::WindowDrawableSource> window;
        {
            std::lock_guard guard(mutex_);
            stopped_ = true;
            driver = std::move(driver_);
            window = std::move(windowSource_);
            offscreen_.reset();
        }
        if (driver) {
            driver->stop();
        }
        driver.reset();
        window.reset();
    }

private:
    std::shared_ptr<receiver::gl::FrameRenderer> renderer_;
    const bool window_;
    std::mutex mutex_;
    bool stopped_ = false;
    std::shared_ptr<receiver::gl::PresentationDriver> driver_;
    std::shared_ptr<receiver::gl::OffscreenDrawableSource> offscreen_;
    std::shared_ptr<receiver::x11::WindowDrawableSource> windowSource_;
};

class GlSink : public ReceiveSink {
public:
    explicit GlSink(const SinkContext& context)
        : window_(context.options.has("--window")) {
        auto display = window_ ? receiver::gl::EglDisplay::x11() : receiver::gl::EglDisplay::surfaceless();
        renderer_ = std::make_shared<receiver::gl::FrameRenderer>(context.stats,
                                                                  receiver::gl::GlDevice::create(display));
        frameSink_ = std::make_shared<GlFrameSink>(renderer_, window_);
    }
    ~GlSink() override { shutdown(); }

    std::shared_ptr<receiver::FrameSink> frameSink() override { return frameSink_; }

    void setOnPresented(Presented presented) override {
        renderer_->setOnPresented(
            [gate = gate_, presented = std::move(presented)](std::uint64_t id, std::uint64_t glass) {
                gate->call([&] { presented(id, glass); });
            });
    }

    void applySettings(const link::SharedSettings& settings) override {
        renderer_->setPacesFrames(settings.smoothMotion);
        renderer_->setPacingFloorNanos(std::max<std::int64_t>(0, settings.smoothMotionFloorMillis) *
                                       1'000'000);
    }

    void requestTiming(const link::TimingRequestMessage& request, SendTiming send) override {
        renderer_->setOnFrameTiming(
            [gate = gate_, send = std::move(send)](const link::FrameTimingMessage& timing) {
                gate->call([&] { send(timing); });
            });
        renderer_->recordTiming(request.durationMillis / 1000.0);
    }

    void shutdown() override {
        renderer_->shutdown();
        // Frames held for Smooth Motion (30 ms at most) still count as presented.
        frameSink_->drain(std::chrono::milliseconds(250));
        frameSink_->stop();
        gate_->close();
    }

private:
    const bool window_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::shared_ptr<receiver::gl::FrameRenderer> renderer_;
    std::shared_ptr<GlFrameSink> frameSink_;
};

const SinkRegistrar registrar{{
    .name = "gl",
    .help =
        "draws with OpenGL: headless into offscreen framebuffers, or with --window on $DISPLAY; each frame "
        "counts as presented when it reaches the glass",
    .options = {{"--window", "", "gl sink: show the frames in a window on $DISPLAY (Escape closes it)"}},
    .selectedBy = "--window",
    .needsGuiApplication = false,
    .create = [](const SinkContext& context) -> std::unique_ptr<ReceiveSink> {
        return std::make_unique<GlSink>(context);
    },
}};

} // namespace

} // namespace orvane::tools

#endif
