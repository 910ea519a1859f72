#pragma once

#include "measurement/ReceiverStats.h"
#include "platform/CallGate.h"
#include "receiver/gl/DisplayWindow.h"
#include "receiver/gl/EglDisplay.h"
#include "receiver/gl/FrameRenderer.h"
#include "receiver/gl/GlDevice.h"
#include "session/ReceiverPipeline.h"

#include <functional>
#include <memory>

namespace orvane::program {

// A receiver session's renderer on the GPU: the frame renderer at once, and for the display a
// window (a Qt window, or offscreen framebuffers standing in for one) with a presentation driver
// drawing the renderer's frames into it.
class GlReceiverPipeline : public session::ReceiverPipeline {
public:
    // The window of a display, on the renderer's device; not shown yet. Throws platform::Error.
    using MakeWindow = std::function<std::unique_ptr<receiver::gl::DisplayWindow>(
        const std::shared_ptr<receiver::gl::GlDevice>& device,
        const session::ReceiverDisplay::Request& request)>;

    // Throws RendererError (no OpenGL device) or the display's error.
    GlReceiverPipeline(std::shared_ptr<measurement::ReceiverStats> stats,
                       std::shared_ptr<receiver::gl::EglDisplay> display, MakeWindow makeWindow);
    ~GlReceiverPipeline() override;

    std::shared_ptr<receiver::FrameSink> frameSink() override { return renderer_; }
    void setOnPresented(Presented presented) override;
    void requestTiming(const link::TimingRequestMessage& request, SendTiming send) override;
    void shutdown() override;
    void setPacing(bool pacesFrames, std::int64_t floorNanos) override;
    void setRefreshInterval(double seconds) override { renderer_->setRefreshInterval(seconds); }
    void setDisplayTicks(std::shared_ptr<receiver::DisplayTicks> ticks) override {
        renderer_->setDisplayTicks(std::move(ticks));
    }
    std::unique_ptr<session::ReceiverDisplay>
    makeDisplay(const session::ReceiverDisplay::Request& request) override;

    const std::shared_ptr<receiver::gl::FrameRenderer>& renderer() const { return renderer_; }

private:
    // Passes the renderer's reports on until shutdown, never after it returns.
    const std::shared_ptr<platform::CallGate> gate_ = std::make_shared<platform::CallGate>();
    std::shared_ptr<receiver::gl::FrameRenderer> renderer_;
    MakeWindow makeWindow_;
};

} // namespace orvane::program
