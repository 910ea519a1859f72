// Built only with the OpenGL renderer.
#if ORVANE_HAVE_RENDER

#include "GlReceiverPipeline.h"

#include "receiver/gl/GlDevice.h"
#include "receiver/gl/PresentationDriver.h"

namespace orvane::tools {

namespace {

using receiver::gl::DrawableSource;
using receiver::gl::PresentationDriver;

// Ties one view to one presentation driver. The driver calls are passed on, while presenting and
// ordering out do nothing, and no refresh rate or tick source is offered.
class GlDisplay : public session::ReceiverDisplay {
public:
    GlDisplay(std::shared_ptr<receiver::gl::FrameRenderer> renderer, const Request& request,
              const GlReceiverPipeline::MakeView& makeView)
        : exit_(std::make_shared<std::function<void()>>()) {
        // The view is made before setOnExit can be called, so it gets a function that looks into a
        // shared holder when it runs. Until an action is set, exiting does nothing; the shared
        // ownership keeps the holder valid for as long as the view keeps the function.
        view_ = makeView(renderer, request, [exit = exit_] {
            if (*exit) {
                (*exit)();
            }
        });
        driver_ = PresentationDriver::create(view_, std::move(renderer));
    }
    ~GlDisplay() override {
        driver_->stop();
        driver_.reset();
        view_.reset(); // after the driver that draws into it
    }

    void setOnExit(std::function<void()> onExit) override { *exit_ = std::move(onExit); }
    void present() override {}
    void orderOut() override {}
    double screenRefreshRate() const override { return 0; }
    std::unique_ptr<receiver::RefreshTickSource> refreshTicks() override { return nullptr; }
    void startDriver() override { driver_->start(); }
    void setDriverPaused(bool paused) override { driver_->setPaused(paused); }
    void stopDriver() override { driver_->stop(); }

private:
    std::shared_ptr<std::function<void()>> exit_;
    std::shared_ptr<DrawableSource> view_;
    std::shared_ptr<PresentationDriver> driver_;
};

} // namespace

GlReceiverPipeline::GlReceiverPipeline(std::shared_ptr<measurement::ReceiverStats> stats,
                                       std::shared_ptr<receiver::gl::EglDisplay> display, MakeView makeView)
    : renderer_(receiver::gl::FrameRenderer::create(std::move(stats),
                                                    receiver::gl::GlDevice::create(std::move(display))))
    , makeView_(std::move(makeView)) {}

GlReceiverPipeline::~GlReceiverPipeline() {
    shutdown();
}

// The callback shares ownership of the gate, not of this object, so it can outlive the pipeline.
// The mutex is held during the call, so presented must not call shutdown, which takes the same
// mutex.
void GlReceiverPipeline::setOnPresented(Presented presented) {
    renderer_->setOnPresented(
        [gate = gate_, presented = std::move(presented)](std::uint64_t id, std::uint64_t glass) {
            std::lock_guard guard(gate->mutex);
            if (gate->open) {
                presented(id, glass);
            }
        });
}

// The callback is installed before recording starts, so that no timing is missed. Milliseconds
// become fractional seconds: 1500 gives 1.5.
void GlReceiverPipeline::requestTiming(const link::TimingRequestMessage& request, SendTiming send) {
    renderer_->setOnFrameTiming(
        [gate = gate_, send = std::move(send)](const link::FrameTimingMessage& timing) {
            std::lock_guard guard(gate->mutex);
            if (gate->open) {
                send(timing);
            }
        });
    renderer_->recordTiming(request.durationMillis / 1000.0);
}

// The renderer is shut down without holding the gate, so a report still under way can take the
// mutex and finish. Closing the gate then waits for any such call and turns away later ones. The
// destructor runs this again.
void GlReceiverPipeline::shutdown() {
    renderer_->shutdown();
    std::lock_guard guard(gate_->mutex);
    gate_->open = false;
}

void GlReceiverPipeline::setPacing(bool pacesFrames, std::int64_t floorNanos) {
    renderer_->setPacesFrames(pacesFrames);
    renderer_->setPacingFloorNanos(floorNanos);
}

std::unique_ptr<session::ReceiverDisplay>
GlReceiverPipeline::makeDisplay(const session::ReceiverDisplay::Request& request) {
    return std::make_unique<GlDisplay>(renderer_, request, makeView_);
}

} // namespace orvane::tools

#endif
