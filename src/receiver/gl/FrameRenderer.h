#pragma once

#include "link/Messages.h"
#include "measurement/ReceiverStats.h"
#include "receiver/DisplayTicks.h"
#include "receiver/FramePacer.h"
#include "receiver/FrameSink.h"
#include "receiver/gl/Drawable.h"
#include "receiver/gl/GlDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvane::receiver::gl {

// Turns received frame updates into pixels: the frame sink of one connection, with a surface
// texture the size of the sender's display and eight slot buffers that the receive thread fills
// straight from the socket. The presentation driver asks it when to draw and lets it draw into
// drawables; with Smooth Motion it holds frames back so that they reach the glass spaced as
// they were captured.
//
// GL runs on two threads only: the render thread draws with the device's drawing context, and
// configure (on the receive thread) allocates with the allocation context of the same share
// group. acquireSlot, submit and recycle only touch memory and lists.
class FrameRenderer : public FrameSink, public std::enable_shared_from_this<FrameRenderer> {
public:
    static constexpr int slotsPerSurface = 8;
    static constexpr double initialRefreshInterval = 1.0 / 120.0;
    static constexpr std::int64_t floorCeiling = 30'000'000;
    static constexpr std::uint64_t longestHold = 30'000'000;
    static constexpr std::uint64_t dueSlack = 500'000;
    static constexpr std::uint64_t presentLead = 1'000'000;

    using PresentedCallback = std::function<void(std::uint64_t frameID, std::uint64_t glassTime)>;
    using FrameTimingCallback = std::function<void(const link::FrameTimingMessage&)>;

    // On the system's default GPU; throws RendererError noDevice, or platform::Error with the
    // compiler's text when the shader does not build.
    explicit FrameRenderer(std::shared_ptr<measurement::ReceiverStats> stats);
    FrameRenderer(std::shared_ptr<measurement::ReceiverStats> stats, std::shared_ptr<GlDevice> device);
    ~FrameRenderer() override;
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // FrameSink, on the receive thread. configure throws RendererError allocationFailed.
    void configure(int width, int height) override;
    FrameSlotRef acquireSlot() override;
    void submit(ReceivedFrame frame) override;
    void recycle(const std::vector<FrameSlotRef>& slots) override;

    // For the presentation driver, on its thread.
    // None: nothing to draw; 0: draw now; otherwise the host time at which to draw.
    std::optional<std::uint64_t> nextDrawTime();
    // None: nothing drawn and the drawable unused; 0: presented as soon as possible; otherwise the
    // host time at which presentation was requested. presented is called exactly once for every
    // draw that returns a value, when the drawable's presentation is known.
    std::optional<std::uint64_t> draw(const std::shared_ptr<Drawable>& drawable,
                                      std::function<void()> presented);
    // While paused: applies pending frames to the surface without drawing.
    void absorbPending();
    void setNeedsKeepAlive();
    // Installed and cleared by the driver; called (never under the lock) when there may be work.
    void setWork(std::function<void()> work);

    // For the receiver session.
    void setPacesFrames(bool paces);
    bool pacesFrames();
    void setPacingFloorNanos(std::int64_t nanos);
    void setRefreshInterval(double seconds);
    double refreshInterval();
    void setDisplayTicks(std::shared_ptr<DisplayTicks> ticks);
    void setOnPresented(PresentedCallback callback);
    void setOnFrameTiming(FrameTimingCallback callback);
    void recordTiming(double seconds);
    void requestRedraw();
    void shutdown();
    // Frames submitted and not yet drawn or absorbed.
    std::size_t pendingFrames();

    const std::shared_ptr<GlDevice>& device() const { return device_; }

private:
    class Surface;
    struct Batch;

    void feedPacer();
    std::optional<std::uint64_t> presentationTarget(std::uint64_t captureTime, std::uint64_t now);
    std::uint64_t dueTime(const ReceivedFrame& frame, std::uint64_t now);
    void recycleFrames(const std::vector<ReceivedFrame>& frames);
    // Gives the frames' slots back once the GPU has finished the commands issued so far.
    void recycleAfterGpu(const std::vector<ReceivedFrame>& frames);
    static void copyIntoTexture(const Surface& surface, const std::vector<const ReceivedFrame*>& frames);
    std::shared_ptr<Surface> makeSurface(int width, int height);

    std::shared_ptr<GlDevice> device_;
    GLuint program_ = 0;
    GLuint vertexArray_ = 0;
    GLuint nearestSampler_ = 0;
    GLuint linearSampler_ = 0;
    std::shared_ptr<measurement::ReceiverStats> stats_;

    std::mutex lock_;
    std::shared_ptr<Surface> surface_;
    std::vector<ReceivedFrame> pending_;
    bool needsRedraw_ = true;
    bool needsKeepAlive_ = false;
    bool shuttingDown_ = false;
    bool pacesFrames_ = false;
    std::int64_t pacingFloorNanos_ = 0;
    std::uint64_t timingUntil_ = 0;
    FramePacer pacer_;
    std::uint64_t pacedThrough_ = 0;
    double refreshInterval_ = initialRefreshInterval;
    std::shared_ptr<DisplayTicks> displayTicks_;
    PresentedCallback onPresented_;
    FrameTimingCallback onFrameTiming_;
    std::function<void()> work_;
};

} // namespace orvane::receiver::gl
