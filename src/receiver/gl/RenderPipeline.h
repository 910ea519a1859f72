#pragma once

#include "measurement/ReceiverStats.h"
#include "receiver/ReceivePipeline.h"
#include "receiver/gl/Drawable.h"

#include <chrono>
#include <functional>
#include <memory>

namespace orvane::receiver::gl {

class EglDisplay;
class FrameRenderer;

// The frames of one connection drawn by the OpenGL renderer: the renderer is made at once, its
// drawables and their presentation driver on the first configure (the hello's size decides
// them). Frames count as presented when their drawables report them on the glass. At shutdown
// the frames that arrived before the end still reach the glass, for a little while.
class RenderPipeline : public ReceivePipeline {
public:
    // Makes the drawables for frames of width × height on the renderer's device (a window, say).
    // Called once, on the receive thread; the drawables are released after the driver stops.
    using DrawableSourceFactory = std::function<std::shared_ptr<DrawableSource>(
        const std::shared_ptr<FrameRenderer>& renderer, int width, int height)>;

    // Frames the shutdown still waits for: Smooth Motion holds a frame for 30 ms at most.
    static constexpr std::chrono::milliseconds drainLimit{250};

    // Without a factory, offscreen framebuffers of the frames' size. Throws RendererError (no
    // OpenGL device) or the display's error.
    RenderPipeline(std::shared_ptr<measurement::ReceiverStats> stats, std::shared_ptr<EglDisplay> display,
                   DrawableSourceFactory makeDrawables = nullptr);
    ~RenderPipeline() override;
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;

    std::shared_ptr<FrameSink> frameSink() override;
    void setOnPresented(Presented presented) override;
    // Smooth Motion and its floor.
    void applySettings(const link::SharedSettings& settings) override;
    void requestTiming(const link::TimingRequestMessage& request, SendTiming send) override;
    void shutdown() override;

    const std::shared_ptr<FrameRenderer>& renderer() const { return renderer_; }

private:
    class Gate;
    class Sink;

    std::shared_ptr<Gate> gate_;
    std::shared_ptr<FrameRenderer> renderer_;
    std::shared_ptr<Sink> sink_;
};

} // namespace orvane::receiver::gl
