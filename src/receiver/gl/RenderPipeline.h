#pragma once

#include "measurement/ReceiverStats.h"
#include "platform/CallGate.h"
#include "receiver/ReceivePipeline.h"
#include "receiver/gl/Drawable.h"

#include <chrono>
#include <functional>
#include <memory>

namespace orvane::receiver::gl {

class EglDisplay;
class FrameRenderer;

// The frames of one connection drawn by the OpenGL renderer: the device and the renderer, its
// drawables and their presentation driver are made on the first configure, on the receive thread
// (the hello's size decides the drawables, and the thread that accepted the connection must not
// wait for a device). Frames count as presented when their drawables report them on the glass.
// Once shut down, the frames that arrived before the end still reach the glass, for a little
// while, as the pipeline is destroyed (on a teardown thread: see ConnectionHandler).
class RenderPipeline : public ReceivePipeline {
public:
    // Makes the drawables for frames of width × height on the renderer's device (a window, say).
    // Called once, on the receive thread; the drawables are released after the driver stops.
    using DrawableSourceFactory = std::function<std::shared_ptr<DrawableSource>(
        const std::shared_ptr<FrameRenderer>& renderer, int width, int height)>;

    // How long the destructor still waits for the frames of before the end: Smooth Motion holds a
    // frame for 30 ms at most, and a loaded machine may take longer to draw the last ones; the
    // wait ends as soon as they are drawn, and it is a teardown thread that waits.
    static constexpr std::chrono::milliseconds drainLimit{1000};

    // Without a factory, offscreen framebuffers of the frames' size. The first configure throws
    // RendererError (no OpenGL device) or the display's error.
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

    // The renderer, once the first configure has made it; null before.
    std::shared_ptr<FrameRenderer> renderer() const;

private:
    class Sink;

    // Passes the owner's callbacks on until shutdown, and never after it returns.
    std::shared_ptr<platform::CallGate> gate_;
    std::shared_ptr<Sink> sink_;
};

} // namespace orvane::receiver::gl
