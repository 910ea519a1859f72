#pragma once

#include "measurement/ReceiverStats.h"
#include "receiver/gl/Drawable.h"
#include "receiver/gl/EglDisplay.h"
#include "receiver/gl/FrameRenderer.h"
#include "session/ReceiverPipeline.h"

#include <functional>
#include <memory>
#include <mutex>

namespace orvane::tools {

// A receiver session's renderer on the GPU: the frame renderer at once, and for the display a
// presentation driver drawing into the view makeView gives (offscreen framebuffers, say).
class GlReceiverPipeline : public session::ReceiverPipeline {
public:
    // The view of a display; its exit action is what Escape in it does (when it has a keyboard).
    using MakeView = std::function<std::shared_ptr<receiver::gl::DrawableSource>(
        const std::shared_ptr<receiver::gl::FrameRenderer>& renderer,
        const session::ReceiverDisplay::Request& request, std::function<void()> onExit)>;

    // Throws RendererError (no OpenGL device) or the display's error.
    GlReceiverPipeline(std::shared_ptr<measurement::ReceiverStats> stats,
                       std::shared_ptr<receiver::gl::EglDisplay> display, MakeView makeView);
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

private:
    // Passes the renderer's reports on until shutdown, never after it returns.
    struct Gate {
        std::mutex mutex;
        bool open = true;
    };

    const std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::shared_ptr<receiver::gl::FrameRenderer> renderer_;
    MakeView makeView_;
};

} // namespace orvane::tools
