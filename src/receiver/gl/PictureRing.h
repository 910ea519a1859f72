#pragma once

#include "link/PixelRect.h"
#include "platform/HostClock.h"
#include "receiver/gl/Drawable.h"
#include "receiver/gl/GlContext.h"
#include "receiver/gl/GlDevice.h"
#include "receiver/gl/RenderTexture.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvane::receiver::gl {

// The pictures of a window and the thread that puts them on it. The renderer draws each picture
// into a texture of its own (a ring of pictureCount), and one thread ("Orvane.swap") with a
// context of its own puts them on the window in order: it holds a paced one until its time, then
// hands it to the window, which copies it to its back buffer and swaps. So neither a paced present
// nor a slow swap holds the render thread, and several pictures can be on their way to the glass
// at once.
class PictureRing {
public:
    // Three on their way to the glass and one being drawn.
    static constexpr int pictureCount = 4;

    // One picture of the ring: drawn in the device's drawing context, read in the swap context.
    struct Picture {
        RenderTexture drawn;
        // The swap context's own framebuffer on the texture (framebuffers are not shared), made
        // again when the texture was (texture names are reused).
        GLuint readFramebuffer = 0;
        std::uint64_t generation = 0;
        std::uint64_t readGeneration = 0;
        bool busy = false;
        // Signalled once the swap thread has copied the picture out; the next draw into it waits.
        GLsync copied = nullptr;
    };
    struct Swap {
        // The picture, or -1 for a black one.
        int index = -1;
        GLsync drawn = nullptr;
        std::uint64_t notBefore = 0;
        // What changed since the picture before; empty with nothing known, which means all of it.
        std::optional<std::vector<link::PixelRect>> damage;
        std::vector<std::function<void(std::uint64_t)>> handlers;
    };

    // The window that shows the pictures. Both run on the swap thread, without the ring's lock.
    class Target {
    public:
        virtual ~Target() = default;
        // Once, when the thread starts: a binding of the swap context that the thread keeps for
        // its life, or none when the window binds it for each swap.
        virtual std::optional<GlContext::Binding> holdSwapContext(GlContext& swapContext) {
            (void)swapContext;
            return std::nullopt;
        }
        // Each swap in turn, once its time has come: puts it on the window, hands its picture
        // back (release) and tells its handlers when it reached the glass (dropped: 0).
        virtual void show(Swap swap) = 0;
    };

    // Throws RendererError noDevice when the swap context cannot be made. Paced swaps wait for
    // host times of clock.
    PictureRing(std::shared_ptr<GlDevice> device, std::shared_ptr<platform::HostClock> clock);
    // Stops the swap thread, then deletes the pictures in the drawing context.
    ~PictureRing();
    PictureRing(const PictureRing&) = delete;
    PictureRing& operator=(const PictureRing&) = delete;

    // Starts the swap thread, which shows the pictures on target until stop().
    void start(Target& target);
    // Joins the swap thread; swaps still waiting are dropped, which their handlers learn.
    void stop();

    // The size of the pictures handed out from now on; false when it is not positive or did not
    // change. Before the first, none are handed out.
    bool resize(int width, int height);
    Drawable::Size size() const;
    // No more pictures are handed out.
    void close();
    bool closed() const;

    // Render thread: a picture of the current size, waiting up to 100 ms for one that is not on
    // its way to the glass; null when none is free or the ring was closed. The drawable keeps
    // owner (what the ring belongs to) alive.
    std::shared_ptr<Drawable> nextDrawable(const std::shared_ptr<void>& owner);
    // Queues a swap; a black one (index -1) counts as no present of the ring's pictures.
    void queueSwap(Swap swap);
    // Pictures waiting for their swap.
    std::size_t queuedSwaps() const;

    // For Target::show, with the swap context current: the picture of swap waits for its drawing
    // and is bound for reading. Its fields are not written until it is released.
    void waitForDrawing(Swap& swap) const;
    const Picture& bindForReading(int index);
    // Copies all of picture to the bound draw framebuffer of width × height; what the picture does
    // not cover (resized since it was drawn) is black until the redraw.
    static void copyWhole(const Picture& picture, int width, int height);
    // The picture is free again; copied (if any) is signalled once the swap context read it.
    void release(int index, GLsync copied);
    // Not shown: its picture is free again and its handlers learn it was dropped.
    void drop(Swap& swap);

    GlContext& swapContext() { return *swapContext_; }

private:
    class PictureDrawable;

    Drawable::Size preparePicture(int index, int width, int height);
    void runSwaps(Target& target);

    std::shared_ptr<GlDevice> device_;
    std::shared_ptr<platform::HostClock> clock_;
    std::unique_ptr<GlContext> swapContext_;

    mutable std::mutex mutex_;
    // Signalled when a swap is queued, a picture is freed, the ring closes, or the swap thread
    // is to stop.
    std::condition_variable changed_;
    std::vector<Picture> pictures_;
    std::deque<Swap> swaps_;
    std::uint64_t presents_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool closed_ = false;
    bool stopping_ = false;
    std::thread swapThread_;
};

} // namespace orvane::receiver::gl
