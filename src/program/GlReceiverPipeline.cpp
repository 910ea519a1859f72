/*
 * Ties one frame renderer to the windows that show its frames. The constructor makes the renderer
 * on a GL device, and makeDisplay() puts a window on that same device and gives it a driver that
 * draws from the renderer. Reports from the renderer travel back through a shared gate, which
 * shutdown() closes. The renderer is shared with the users of frameSink(), so its callbacks hold
 * the gate and not the pipeline.
 */
#include "program/GlReceiverPipeline.h"

#include "receiver/gl/GlDevice.h"
#include "receiver/gl/PresentationDriver.h"

namespace orvane::program {

namespace {

using receiver::gl::DisplayWindow;
using receiver::gl::PresentationDriver;

// The window and the driver that draws the renderer's frames into it.
class GlDisplay : public session::ReceiverDisplay {
public:
    GlDisplay(const std::shared_ptr<receiver::gl::FrameRenderer>& renderer,
              std::unique_ptr<DisplayWindow> window)
        : window_(std::move(window)) {
        // A weak pointer, so that the window's callback does not keep the renderer alive; a resize
        // after the renderer is gone does nothing.
        window_->setOnDrawableResize([weak = std::weak_ptr<receiver::gl::FrameRenderer>(renderer)] {
            if (auto r = weak.lock()) {
                r->requestRedraw();
            }
        });
        driver_ = PresentationDriver::create(window_->view(), renderer);
    }
    ~GlDisplay() override {
        // driver_ is shared, so reset() only gives up this reference; stop() comes first so that
        // the driver is told to stop even if another holder remains.
        driver_->stop();
        driver_.reset();
        window_.reset(); // after the driver that draws into it
    }

    void setOnExit(std::function<void()> onExit) override { window_->setOnExit(std::move(onExit)); }
    void present() override { window_->present(); }
    void orderOut() override { window_->orderOut(); }
    double screenRefreshRate() const override { return window_->screenRefreshRate(); }
    std::unique_ptr<receiver::RefreshTickSource> refreshTicks() override { return window_->refreshTicks(); }
    void startDriver() override { driver_->start(); }
    void setDriverPaused(bool paused) override { driver_->setPaused(paused); }
    void stopDriver() override { driver_->stop(); }

private:
    std::unique_ptr<DisplayWindow> window_;
    std::shared_ptr<PresentationDriver> driver_;
};

} // namespace

GlReceiverPipeline::GlReceiverPipeline(std::shared_ptr<measurement::ReceiverStats> stats,
                                       std::shared_ptr<receiver::gl::EglDisplay> display,
                                       MakeWindow makeWindow)
    : renderer_(receiver::gl::FrameRenderer::create(std::move(stats),
                                                    receiver::gl::GlDevice::create(std::move(display))))
    , makeWindow_(std::move(makeWindow)) {}

GlReceiverPipeline::~GlReceiverPipeline() {
    shutdown();
}

void GlReceiverPipeline::setOnPresented(Presented presented) {
    // The callback owns a share of the gate and does not touch this object, so it stays valid if
    // the renderer outlives the pipeline.
    renderer_->setOnPresented(
        [gate = gate_, presented = std::move(presented)](std::uint64_t id, std::uint64_t glass) {
            gate->call([&] { presented(id, glass); });
        });
}

void GlReceiverPipeline::requestTiming(const link::TimingRequestMessage& request, SendTiming send) {
    // Set before the recording is started below, so that the first timing already has somewhere to
    // go.
    renderer_->setOnFrameTiming(
        [gate = gate_, send = std::move(send)](const link::FrameTimingMessage& timing) {
            gate->call([&] { send(timing); });
        });
    // The request counts in milliseconds and the renderer in seconds: 2500 becomes 2.5, where
    // dividing by a whole 1000 could drop the fraction.
    renderer_->recordTiming(request.durationMillis / 1000.0);
}

// Runs again from the destructor after an explicit call, so each step here has to bear being
// repeated.
void GlReceiverPipeline::shutdown() {
    renderer_->shutdown();
    gate_->close();
}

void GlReceiverPipeline::setPacing(bool pacesFrames, std::int64_t floorNanos) {
    renderer_->setPacesFrames(pacesFrames);
    renderer_->setPacingFloorNanos(floorNanos);
}

std::unique_ptr<session::ReceiverDisplay>
GlReceiverPipeline::makeDisplay(const session::ReceiverDisplay::Request& request) {
    // The window is made before the GlDisplay, so an error from makeWindow_ reaches the caller
    // with no display half built.
    return std::make_unique<GlDisplay>(renderer_, makeWindow_(renderer_->device(), request));
}

} // namespace orvane::program
