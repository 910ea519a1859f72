#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

struct wl_display;
struct wl_event_queue;
struct wl_surface;
struct wp_presentation;
struct wp_presentation_feedback;

namespace orvane::receiver::qt {

// The compositor's presentation-time feedback (wp_presentation): when the content of a surface's
// next commit reached the glass, and the output's refresh interval. It runs its own event queue on
// the toolkit's Wayland connection, dispatched by its own thread ("Orvane.present").
class WaylandPresentation {
public:
    // presentedTime: host time of the presentation, 0 when the content was never shown;
    // refresh: the output's refresh interval in nanoseconds, 0 when unknown.
    using Handler = std::function<void(std::uint64_t presentedTime, std::uint64_t refresh)>;

    // Null when the compositor offers no presentation feedback. Main thread.
    static std::unique_ptr<WaylandPresentation> create(wl_display* display);
    // Handlers still waiting are called with 0.
    ~WaylandPresentation();
    WaylandPresentation(const WaylandPresentation&) = delete;
    WaylandPresentation& operator=(const WaylandPresentation&) = delete;

    // Asks for the feedback of the surface's next commit; handler runs once on the feedback thread.
    // Any thread; call it right before the commit (the swap).
    void requestFeedback(wl_surface* surface, Handler handler);

private:
    struct Pending;
    explicit WaylandPresentation(wl_display* display);
    void run();
    void finish(Pending* pending, std::uint64_t presentedTime, std::uint64_t refresh);
    // A time on the compositor's presentation clock as host time.
    std::uint64_t hostTime(std::uint64_t presentationTime) const;
    static void onClock(void* data, wp_presentation* presentation, std::uint32_t clock);

    wl_display* display_;
    wl_event_queue* queue_ = nullptr;
    wp_presentation* presentation_ = nullptr;
    std::uint32_t clock_ = 0;
    bool clockKnown_ = false;
    // Held while the queue's events are dispatched and while a feedback gets its listener, so that
    // no event of a new feedback is dispatched before it has one.
    std::mutex dispatchMutex_;
    std::set<Pending*> pending_;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace orvane::receiver::qt
