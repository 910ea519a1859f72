#pragma once

#include "platform/HostClock.h"
#include "receiver/gl/Drawable.h"
#include "receiver/gl/FrameRenderer.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::receiver::gl {

// Decides when to ask the renderer to draw: one thread ("Orvane.render") per shown connection
// that sleeps until there is work, draws when the renderer says a draw is due, redraws the last
// picture after 250 ms without work, and keeps at most two drawables (three with Smooth Motion)
// on their way to the glass. Every wait is for a host time of the given clock.
class PresentationDriver : public std::enable_shared_from_this<PresentationDriver> {
public:
    static constexpr std::uint64_t keepAliveWait = 250'000'000;
    static constexpr std::size_t limitImmediate = 2;
    static constexpr std::size_t limitPaced = 3;
    static constexpr std::uint64_t drawingSlack = 30'000'000;
    static constexpr std::uint64_t dueSlack = 500'000;
    // The longest a drawable holds its place, whatever presentation time it asked for: the
    // renderer never aims further ahead than its 30 ms hold and a refresh.
    static constexpr std::uint64_t presentationTimeout = 1'000'000'000;

    // Only shared: draws report back to the driver through weak references.
    static std::shared_ptr<PresentationDriver>
    create(std::shared_ptr<DrawableSource> layer, std::shared_ptr<FrameRenderer> renderer,
           std::shared_ptr<platform::HostClock> clock = platform::HostClock::system());
    // Stops and joins the thread.
    ~PresentationDriver();
    PresentationDriver(const PresentationDriver&) = delete;
    PresentationDriver& operator=(const PresentationDriver&) = delete;

    void start();
    // Ends the thread and waits for it; the driver is not started again.
    void stop();
    void setPaused(bool paused);
    // A drawable handed out with this token was presented or dropped.
    void presented(std::uint64_t token);

    // Drawables handed to the renderer whose presentation was not yet reported.
    std::size_t inFlightCount();

private:
    PresentationDriver(std::shared_ptr<DrawableSource> layer, std::shared_ptr<FrameRenderer> renderer,
                       std::shared_ptr<platform::HostClock> clock);

    struct InFlight {
        std::uint64_t token;
        std::uint64_t deadline;
    };

    void run();
    // Signals that there may be work.
    void wake();
    // Waits until woken or until the host time reaches deadline; true when woken.
    bool waitForWake(std::uint64_t deadline);
    // With mutex_ held: false when stopped.
    bool waitForRoom(std::unique_lock<std::mutex>& lock, std::size_t limit);
    // Draws into the next drawable when the layer gives one.
    void drawOnce(std::uint64_t now);

    std::shared_ptr<DrawableSource> layer_;
    std::shared_ptr<FrameRenderer> renderer_;
    std::shared_ptr<platform::HostClock> clock_;
    std::mutex mutex_;
    // Signalled by wake, by stop and when a drawable is reported presented.
    std::condition_variable condition_;
    bool woken_ = false;
    bool stopped_ = false;
    bool paused_ = false;
    std::vector<InFlight> inFlight_;
    std::uint64_t nextToken_ = 0;
    std::thread thread_;
};

} // namespace orvane::receiver::gl
