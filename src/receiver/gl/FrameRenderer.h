#pragma once

#include "link/Messages.h"
#include "link/PixelRect.h"
#include "measurement/ReceiverStats.h"
#include "platform/HostClock.h"
#include "receiver/DamageHistory.h"
#include "receiver/DisplayTicks.h"
#include "receiver/FrameMemoryBudget.h"
#include "receiver/FrameSink.h"
#include "receiver/SmoothMotionSchedule.h"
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
// straight from the socket, each given memory only as the payloads that arrive need it. The
// presentation driver asks it when to draw and lets it draw into drawables; with Smooth Motion it
// holds frames back so that they reach the glass spaced as they were captured.
//
// GL runs on two threads only: the render thread draws with the device's drawing context, and
// configure and commit (on the receive thread) allocate with the allocation context of the same
// share group. acquireSlot, submit and recycle only touch memory and lists.
class FrameRenderer : public FrameSink, public std::enable_shared_from_this<FrameRenderer> {
public:
    static constexpr int slotsPerSurface = 8;
    static constexpr double initialRefreshInterval = SmoothMotionSchedule::initialRefreshInterval;
    static constexpr std::uint64_t dueSlack = SmoothMotionSchedule::dueSlack;
    static constexpr std::uint64_t presentLead = SmoothMotionSchedule::presentLead;

    using PresentedCallback = std::function<void(std::uint64_t frameID, std::uint64_t glassTime)>;
    using FrameTimingCallback = std::function<void(const link::FrameTimingMessage&)>;

    // On the system's default GPU; throws RendererError noDevice, or platform::Error with the
    // compiler's text when the shader does not build. Everything scheduled by time (Smooth
    // Motion, timing windows, draw times) reads the given clock. Only shared: GPU completions
    // and presentations reach the renderer through weak references. Display memory comes from the
    // budget (without one, the machine's), and on the GPU never beyond what its driver reports.
    static std::shared_ptr<FrameRenderer> create(std::shared_ptr<measurement::ReceiverStats> stats);
    static std::shared_ptr<FrameRenderer>
    create(std::shared_ptr<measurement::ReceiverStats> stats, std::shared_ptr<GlDevice> device,
           std::shared_ptr<platform::HostClock> clock = platform::HostClock::system(),
           std::shared_ptr<FrameMemoryBudget> budget = nullptr);
    ~FrameRenderer() override;
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // FrameSink, on the receive thread. configure promises the display's texture and slots (a
    // display of up to 4 MiB gets their memory at once); commit gives a slot the memory its
    // payloads need (a persistent buffer grown in steps, or reserved host memory committed as it
    // fills), and the texture with the first payload. Both throw RendererError allocationFailed,
    // beyond the budgets too.
    void configure(int width, int height) override;
    FrameSlotRef acquireSlot() override;
    void submit(ReceivedFrame frame) override;
    void recycle(const std::vector<FrameSlotRef>& slots) override;
    void commit(FrameSlot& slot, std::size_t used, std::size_t bytes) override;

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

    FrameRenderer(std::shared_ptr<measurement::ReceiverStats> stats, std::shared_ptr<GlDevice> device,
                  std::shared_ptr<platform::HostClock> clock, std::shared_ptr<FrameMemoryBudget> budget);

    // The steps of a draw, in order.
    Batch takeBatch();
    // False when the draw would show nothing but black.
    bool selectApplied(Batch& batch);
    void recordDrawStatistics(const Batch& batch);
    // Where the picture goes on a drawable of this size.
    struct Placement {
        int drawableWidth = 0;
        int drawableHeight = 0;
        int surfaceWidth = 0;
        int surfaceHeight = 0;
        int x = 0;
        int width = 0;
        int height = 0;
        bool scaled = false;
        // An area of the surface (rows from the top) as the drawable pixels it reaches (rows from
        // the bottom).
        link::PixelRect onDrawable(const link::PixelRect& area) const;
        bool operator==(const Placement&) const = default;
    };
    Placement placement(const Surface& surface, Drawable::Size size) const;
    // Draws the picture, or on a drawable that holds an earlier one only what changed since.
    void renderPicture(const Surface& surface, Drawable& drawable,
                       const std::vector<link::PixelRect>& changed, bool redraw);
    void choosePresentation(Batch& batch);
    std::vector<link::FrameTimingMessage> frameTimings(const Batch& batch);
    void addPresentedHandler(Drawable& drawable, const Batch& batch,
                             std::vector<link::FrameTimingMessage> timings, std::function<void()> presented);

    void recycleFrames(const std::vector<ReceivedFrame>& frames);
    // Gives the frames' slots back once the GPU has finished the commands issued so far.
    void recycleAfterGpu(const std::vector<ReceivedFrame>& frames);
    // Returns the areas of the surface it changed.
    static std::vector<link::PixelRect> copyIntoTexture(const Surface& surface,
                                                        const std::vector<const ReceivedFrame*>& frames);
    std::shared_ptr<Surface> makeSurface(int width, int height);
    // Makes the surface's texture if it has none yet; on the receive thread. Throws
    // RendererError allocationFailed.
    void ensureTexture(Surface& surface);
    // Gives the slot at least `bytes` of memory, keeping its first `used`. Throws RendererError
    // allocationFailed.
    void growSlot(FrameSlot& slot, std::size_t used, std::size_t bytes);

    std::shared_ptr<GlDevice> device_;
    GLuint program_ = 0;
    GLuint vertexArray_ = 0;
    GLuint nearestSampler_ = 0;
    GLuint linearSampler_ = 0;
    std::shared_ptr<measurement::ReceiverStats> stats_;
    std::shared_ptr<platform::HostClock> clock_;
    const std::shared_ptr<FrameMemoryBudget> budget_;
    std::shared_ptr<FrameMemoryBudget> gpuBudget_;

    std::mutex lock_;
    std::shared_ptr<Surface> surface_;
    // The pending frames and the Smooth Motion settings.
    SmoothMotionSchedule schedule_;
    bool needsRedraw_ = true;
    bool needsKeepAlive_ = false;
    bool shuttingDown_ = false;
    std::uint64_t timingUntil_ = 0;
    PresentedCallback onPresented_;
    FrameTimingCallback onFrameTiming_;
    std::function<void()> work_;

    // The render thread's own: what the last draws changed, how they placed the picture, and what
    // absorbed frames changed since the last draw.
    DamageHistory history_;
    std::optional<Placement> lastPlacement_;
    std::vector<link::PixelRect> absorbed_;
};

} // namespace orvane::receiver::gl
