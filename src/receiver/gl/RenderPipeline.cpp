/*
 * Connects the receiver to the renderer and the renderer to its drawables. Frames enter through
 * the Sink and are passed to the FrameRenderer; the first configure makes a PresentationDriver,
 * whose thread draws them. Presentation and timing reports travel back to the owner through one
 * shared Gate, which shutdown() closes as its last step.
 */
#include "receiver/gl/RenderPipeline.h"

#include "receiver/gl/EglDisplay.h"
#include "receiver/gl/FrameRenderer.h"
#include "receiver/gl/GlDevice.h"
#include "receiver/gl/OffscreenDrawableSource.h"
#include "receiver/gl/PresentationDriver.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace orvane::receiver::gl {

// Passes the owner's callbacks on until shutdown, and never after it returns.
class RenderPipeline::Gate {
public:
    template <typename F> void call(F&& f) {
        // Held while f runs, so close() waits for a callback in progress. A callback must
        // therefore not call shutdown(), which would lock this non-recursive mutex again on the
        // same thread.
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

// The renderer as the receiver's sink, making the drawables and the driver on the first configure.
class RenderPipeline::Sink : public FrameSink {
public:
    Sink(std::shared_ptr<FrameRenderer> renderer, DrawableSourceFactory makeDrawables)
        : renderer_(std::move(renderer))
        , makeDrawables_(std::move(makeDrawables)) {}
    ~Sink() override { stop(); }

    void configure(int width, int height) override {
        renderer_->configure(width, height);
        // Held until the driver has started, so that two calls cannot make two drivers. The
        // factory runs under it too, and must not call the sink's configure() or stop().
        std::lock_guard guard(mutex_);
        if (stopped_) {
            return;
        }
        if (driver_) {
            // Only the offscreen source is resized here; a source made by the factory is not told
            // of the new size by the sink.
            if (offscreen_) {
                offscreen_->setSize(width, height);
            }
            return;
        }
        if (makeDrawables_) {
            drawables_ = makeDrawables_(renderer_, width, height);
        } else {
            offscreen_ = std::make_shared<OffscreenDrawableSource>(renderer_->device(), width, height);
            drawables_ = offscreen_;
        }
        driver_ = PresentationDriver::create(drawables_, renderer_);
        driver_->start();
    }
    FrameSlotRef acquireSlot() override { return renderer_->acquireSlot(); }
    void submit(ReceivedFrame frame) override { renderer_->submit(std::move(frame)); }
    void recycle(const std::vector<FrameSlotRef>& given) override { renderer_->recycle(given); }

    // Lets the frames that arrived before the end reach the glass, for a little while.
    void drain(std::chrono::milliseconds limit) {
        std::shared_ptr<PresentationDriver> driver;
        {
            // The driver is copied under the mutex and polled without it, so that configure() and
            // stop() are not held up. Without a driver the loop ends at once.
            std::lock_guard guard(mutex_);
            driver = driver_;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Both counts matter: a frame may still wait in the renderer or already be in a drawable
        // whose presentation has not been reported.
        while (driver && (renderer_->pendingFrames() > 0 || driver->inFlightCount() > 0) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Ends drawing; the drawables go after the driver that draws into them.
    void stop() {
        std::shared_ptr<PresentationDriver> driver;
        std::shared_ptr<DrawableSource> drawables;
        {
            std::lock_guard guard(mutex_);
            // Keeps a later configure() from starting a new driver. The members are moved out so
            // that the thread is joined without the mutex, and a second call finds nothing left to
            // stop.
            stopped_ = true;
            driver = std::move(driver_);
            drawables = std::move(drawables_);
            offscreen_.reset();
        }
        if (driver) {
            driver->stop();
        }
        driver.reset();
        drawables.reset();
    }

private:
    const std::shared_ptr<FrameRenderer> renderer_;
    const DrawableSourceFactory makeDrawables_;
    std::mutex mutex_;
    bool stopped_ = false;
    std::shared_ptr<PresentationDriver> driver_;
    std::shared_ptr<DrawableSource> drawables_;
    std::shared_ptr<OffscreenDrawableSource> offscreen_;
};

RenderPipeline::RenderPipeline(std::shared_ptr<measurement::ReceiverStats> stats,
                               std::shared_ptr<EglDisplay> display, DrawableSourceFactory makeDrawables)
    : gate_(std::make_shared<Gate>())
    , renderer_(FrameRenderer::create(std::move(stats), GlDevice::create(std::move(display))))
    , sink_(std::make_shared<Sink>(renderer_, std::move(makeDrawables))) {}

RenderPipeline::~RenderPipeline() {
    shutdown();
}

std::shared_ptr<FrameSink> RenderPipeline::frameSink() {
    return sink_;
}

void RenderPipeline::setOnPresented(Presented presented) {
    // The callback shares ownership of the gate, so a late report finds it closed rather than
    // destroyed, even when the pipeline is gone.
    renderer_->setOnPresented(
        [gate = gate_, presented = std::move(presented)](std::uint64_t id, std::uint64_t glass) {
            gate->call([&] { presented(id, glass); });
        });
}

void RenderPipeline::applySettings(const link::SharedSettings& settings) {
    renderer_->setPacesFrames(settings.smoothMotion);
    // Milliseconds become nanoseconds and negative values become 0: 20 gives 20,000,000 and -5
    // gives 0.
    renderer_->setPacingFloorNanos(std::max<std::int64_t>(0, settings.smoothMotionFloorMillis) * 1'000'000);
}

void RenderPipeline::requestTiming(const link::TimingRequestMessage& request, SendTiming send) {
    // The handler is set before recording starts, so that the first timing already has a receiver.
    renderer_->setOnFrameTiming(
        [gate = gate_, send = std::move(send)](const link::FrameTimingMessage& timing) {
            gate->call([&] { send(timing); });
        });
    // Dividing by 1000.0 keeps the fraction: 1500 ms is 1.5 s.
    renderer_->recordTiming(request.durationMillis / 1000.0);
}

void RenderPipeline::shutdown() {
    // The order matters. The drain needs the driver still running to show the remaining frames,
    // and the gate still open so that they are reported. Closing the gate last means that no
    // callback runs once this returns.
    renderer_->shutdown();
    sink_->drain(drainLimit);
    sink_->stop();
    gate_->close();
}

} // namespace orvane::receiver::gl
