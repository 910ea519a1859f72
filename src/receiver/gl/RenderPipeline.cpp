/*
 * Connects the receive thread, which delivers frames, with the renderer and the driver that draws
 * them, and carries the owner's settings and callbacks across. The first configure builds the
 * chain of renderer, drawables and driver; later frame calls copy the renderer pointer under the
 * sink's mutex and use it after unlocking. Teardown runs in three steps: shutdown stops new
 * renderers from being made and wakes waiting threads, drain gives frames already received time to
 * be shown, and stop ends the driver.
 */
#include "receiver/gl/RenderPipeline.h"

#include "link/TransportError.h"
#include "receiver/gl/EglDisplay.h"
#include "receiver/gl/FrameRenderer.h"
#include "receiver/gl/GlDevice.h"
#include "receiver/gl/OffscreenDrawableSource.h"
#include "receiver/gl/PresentationDriver.h"
#include "receiver/gl/RendererError.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace orvane::receiver::gl {

// The renderer as the receiver's sink. The device and the renderer are made at the first configure,
// on the receive thread: making them takes a while, and the owner's thread (which accepted the
// connection) must not wait for it. The drawables and the driver are made then too, since the
// hello's size decides them. What the owner sets before that is kept and applied.
class RenderPipeline::Sink : public FrameSink {
public:
    Sink(std::shared_ptr<measurement::ReceiverStats> stats, std::shared_ptr<EglDisplay> display,
         DrawableSourceFactory makeDrawables)
        : stats_(std::move(stats))
        , display_(std::move(display))
        , makeDrawables_(std::move(makeDrawables)) {}
    ~Sink() override { stop(); }

    void configure(int width, int height) override {
        // Made and configured before the driver starts, so that its thread does not begin with an
        // unconfigured renderer. May throw, in which case no driver is made.
        const std::shared_ptr<FrameRenderer> renderer = ensureRenderer();
        renderer->configure(width, height);
        std::lock_guard guard(mutex_);
        // After stop() a late configure must not start a driver that nobody would stop.
        if (stopped_) {
            return;
        }
        // The driver stays for later sizes. Only the built-in offscreen source is resized here;
        // one from makeDrawables_ is not told.
        if (driver_) {
            if (offscreen_) {
                offscreen_->setSize(width, height);
            }
            return;
        }
        if (makeDrawables_) {
            // Runs with mutex_ held, so the factory must not call back into the pipeline, whose
            // renderer() and setters take the same mutex. It gets the renderer as an argument
            // instead.
            drawables_ = makeDrawables_(renderer, width, height);
        } else {
            offscreen_ = std::make_shared<OffscreenDrawableSource>(renderer->device(), width, height);
            drawables_ = offscreen_;
        }
        driver_ = PresentationDriver::create(drawables_, renderer);
        driver_->start();
    }
    FrameSlotRef acquireSlot() override {
        // Null until the first configure has made the renderer. The local copy keeps the renderer
        // alive during the call, which may wait for a slot and so must not hold mutex_.
        const auto renderer = current();
        return renderer ? renderer->acquireSlot() : nullptr;
    }
    void submit(ReceivedFrame frame) override {
        if (const auto renderer = current()) {
            renderer->submit(std::move(frame));
        }
    }
    void recycle(const std::vector<FrameSlotRef>& given) override {
        if (const auto renderer = current()) {
            renderer->recycle(given);
        }
    }
    void commit(FrameSlot& slot, std::size_t used, std::size_t bytes) override {
        const auto renderer = current();
        // submit and recycle do nothing without a renderer; this throws, so that the caller does
        // not go on as if the bytes had been committed.
        if (!renderer) {
            throw RendererError(RendererError::Code::allocationFailed);
        }
        renderer->commit(slot, used, bytes);
    }

    std::shared_ptr<FrameRenderer> current() {
        std::lock_guard guard(mutex_);
        return renderer_;
    }

    // The owner's settings and callbacks: applied now, or to the renderer once it is made.
    void setOnPresented(FrameRenderer::PresentedCallback callback) {
        change([&](Settings& settings) { settings.onPresented = std::move(callback); });
    }
    void setPacing(bool paces, std::int64_t floorNanos) {
        change([&](Settings& settings) {
            settings.paces = paces;
            settings.floorNanos = floorNanos;
        });
    }

    // Lets the frames that arrived before the end reach the glass, for a little while.
    void drain(std::chrono::milliseconds limit) {
        std::shared_ptr<PresentationDriver> driver;
        std::shared_ptr<FrameRenderer> renderer;
        {
            std::lock_guard guard(mutex_);
            driver = driver_;
            renderer = renderer_;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // A frame counts first as pending in the renderer and then as in flight in the driver, so
        // both must be empty. Checked every millisecond without the lock; returns at once when no
        // driver was ever made.
        while (driver && renderer && (renderer->pendingFrames() > 0 || driver->inFlightCount() > 0) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Wakes a receive thread waiting for a slot; no renderer is made after this.
    void shutdown() {
        std::shared_ptr<FrameRenderer> renderer;
        {
            // The flag is set and the renderer read in one step. A renderer still being made is
            // thus either found here and shut down, or refused by the second check in
            // ensureRenderer.
            std::lock_guard guard(mutex_);
            shuttingDown_ = true;
            renderer = renderer_;
        }
        if (renderer) {
            renderer->shutdown();
        }
    }

    // Ends drawing; the drawables go after the driver that draws into them.
    void stop() {
        std::shared_ptr<PresentationDriver> driver;
        std::shared_ptr<DrawableSource> drawables;
        {
            std::lock_guard guard(mutex_);
            stopped_ = true;
            shuttingDown_ = true;
            // Moved out, so that a second stop, such as the destructor's, finds nothing to do. The
            // driver is stopped after unlocking, because that waits for its thread, which must not
            // be blocked on mutex_.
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
    // What the owner has set so far, kept even while there is no renderer to apply it to.
    struct Settings {
        FrameRenderer::PresentedCallback onPresented;
        bool paces = false;
        std::int64_t floorNanos = 0;
    };

    static void apply(FrameRenderer& renderer, const Settings& settings) {
        renderer.setOnPresented(settings.onPresented);
        renderer.setPacesFrames(settings.paces);
        renderer.setPacingFloorNanos(settings.floorNanos);
    }

    // Edits the kept settings under the lock, then applies a copy of all of them without it.
    // Before the first configure only the kept values change; afterwards a new pacing floor also
    // sets the callback and the pacing flag again, with the values they had.
    template <typename F> void change(F&& edit) {
        std::shared_ptr<FrameRenderer> renderer;
        Settings settings;
        {
            std::lock_guard guard(mutex_);
            edit(settings_);
            settings = settings_;
            renderer = renderer_;
        }
        if (renderer) {
            apply(*renderer, settings);
        }
    }

    // On the receive thread. Throws RendererError (no device), or "Connection closed" when the
    // connection ended meanwhile.
    std::shared_ptr<FrameRenderer> ensureRenderer() {
        {
            std::lock_guard guard(mutex_);
            if (renderer_) {
                return renderer_;
            }
            if (shuttingDown_) {
                throw link::TransportError::closed();
            }
        }
        // Made without the lock, so that the owner's setters and shutdown need not wait for it.
        // This relies on a single calling thread: two at once would each make a renderer. If it
        // throws, renderer_ stays null and the next configure tries again.
        auto renderer = FrameRenderer::create(stats_, GlDevice::create(display_));
        Settings settings;
        {
            std::lock_guard guard(mutex_);
            // Checked again, since shutdown may have come while the renderer was being made and
            // found none to wake.
            if (shuttingDown_) {
                throw link::TransportError::closed();
            }
            renderer_ = renderer;
            settings = settings_;
        }
        apply(*renderer, settings);
        return renderer;
    }

    const std::shared_ptr<measurement::ReceiverStats> stats_;
    const std::shared_ptr<EglDisplay> display_;
    const DrawableSourceFactory makeDrawables_;
    std::mutex mutex_;
    // stopped_ keeps a driver from being made, shuttingDown_ a renderer. Between shutdown() and
    // stop() only the second is set, so an existing renderer can still be shown.
    bool stopped_ = false;
    bool shuttingDown_ = false;
    Settings settings_;
    std::shared_ptr<FrameRenderer> renderer_;
    std::shared_ptr<PresentationDriver> driver_;
    std::shared_ptr<DrawableSource> drawables_;
    // The same object as drawables_, kept under its own type for setSize; null when makeDrawables_
    // supplied the source.
    std::shared_ptr<OffscreenDrawableSource> offscreen_;
};

RenderPipeline::RenderPipeline(std::shared_ptr<measurement::ReceiverStats> stats,
                               std::shared_ptr<EglDisplay> display, DrawableSourceFactory makeDrawables)
    : gate_(std::make_shared<platform::CallGate>())
    , sink_(std::make_shared<Sink>(std::move(stats), std::move(display), std::move(makeDrawables))) {}

// The order matters: draining needs the driver still running, so stop comes last.
RenderPipeline::~RenderPipeline() {
    shutdown();
    sink_->drain(drainLimit);
    sink_->stop();
}

// Shared, so a receive thread that still holds the sink can call it after the pipeline is gone.
std::shared_ptr<FrameSink> RenderPipeline::frameSink() {
    return sink_;
}

std::shared_ptr<FrameRenderer> RenderPipeline::renderer() const {
    return sink_->current();
}

void RenderPipeline::setOnPresented(Presented presented) {
    sink_->setOnPresented(
        [gate = gate_, presented = std::move(presented)](std::uint64_t id, std::uint64_t glass) {
            gate->call([&] { presented(id, glass); });
        });
}

// Negative floors count as 0, and milliseconds become nanoseconds in 64 bits: -5 gives 0 and 20
// gives 20'000'000.
void RenderPipeline::applySettings(const link::SharedSettings& settings) {
    sink_->setPacing(settings.smoothMotion,
                     std::max<std::int64_t>(0, settings.smoothMotionFloorMillis) * 1'000'000);
}

void RenderPipeline::requestTiming(const link::TimingRequestMessage& request, SendTiming send) {
    const auto renderer = sink_->current();
    if (!renderer) {
        return; // only after a hello, when the renderer exists
    }
    // Set before recording starts, so that the first timing already has somewhere to go.
    renderer->setOnFrameTiming(
        [gate = gate_, send = std::move(send)](const link::FrameTimingMessage& timing) {
            gate->call([&] { send(timing); });
        });
    // Seconds as a floating-point number: 2500 ms gives 2.5, where integer division would give 2.
    renderer->recordTiming(request.durationMillis / 1000.0);
}

// The destructor calls this again after an owner that already did, so both steps must bear
// repeating.
void RenderPipeline::shutdown() {
    sink_->shutdown();
    gate_->close();
}

} // namespace orvane::receiver::gl
