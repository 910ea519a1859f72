/*
 * Asks the compositor when a commit was presented and hands the answer to a handler, with the time
 * moved to CLOCK_MONOTONIC. create() binds the global and learns its clock before it starts the
 * thread. requestFeedback() then registers a Pending, and run() dispatches the private queue,
 * where the listener ends in finish(), which calls the handler and frees the Pending.
 * dispatchMutex_ guards pending_ and the dispatching; the wake pipe ends the thread when the
 * object is destroyed.
 */
#include "receiver/qt/WaylandPresentation.h"

#include "platform/ThreadName.h"
#include "presentation-time-client-protocol.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

namespace orvane::receiver::qt {

// One request under way, owned by pending_ from requestFeedback() until finish() or the destructor
// deletes it. It is also the listener's data pointer, so it must outlive the feedback proxy.
struct WaylandPresentation::Pending {
    WaylandPresentation* owner = nullptr;
    // Elaborated: the protocol's request function has the same name.
    struct wp_presentation_feedback* feedback = nullptr;
    Handler handler;
};

namespace {

void syncOutput(void*, struct wp_presentation_feedback*, wl_output*) {}

} // namespace

std::unique_ptr<WaylandPresentation> WaylandPresentation::create(wl_display* display) {
    if (display == nullptr) {
        return nullptr;
    }
    std::unique_ptr<WaylandPresentation> result(new WaylandPresentation(display));
    // The pipe is made only when the global and its clock are there. On an early return its
    // descriptors are still -1 and thread_ is not joinable, so the destructor skips both.
    if (result->presentation_ == nullptr || !result->clockKnown_ ||
        pipe2(result->wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        return nullptr;
    }
    // Started last: run() reads the queue, the clock and the pipe without further setup.
    result->thread_ = std::thread([self = result.get()] { self->run(); });
    return result;
}

WaylandPresentation::WaylandPresentation(wl_display* display)
    : display_(display) {
    queue_ = wl_display_create_queue(display_);
    // The registry on our own queue, so that binding never dispatches the toolkit's events.
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
    // A proxy inherits the queue of the one it is made from, so the registry, the presentation
    // object and each feedback land on queue_. Setting the queue on a wrapper leaves the toolkit's
    // own wl_display on its default queue.
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue_);
    wl_registry* registry = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    static const wl_registry_listener registryListener = {
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
            auto* self = static_cast<WaylandPresentation*>(data);
            if (std::strcmp(interface, wp_presentation_interface.name) == 0 &&
                self->presentation_ == nullptr) {
                self->presentation_ = static_cast<wp_presentation*>(
                    wl_registry_bind(registry, name, &wp_presentation_interface, 1));
            }
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(registry, &registryListener, this);
    // The first round trip brings the globals and binds the presentation object. Its clock is an
    // event sent after the bind, so a second round trip is needed below.
    wl_display_roundtrip_queue(display_, queue_);
    if (presentation_ != nullptr) {
        static const wp_presentation_listener presentationListener = {&WaylandPresentation::onClock};
        wp_presentation_add_listener(presentation_, &presentationListener, this);
        wl_display_roundtrip_queue(display_, queue_);
    }
    wl_registry_destroy(registry);
}

void WaylandPresentation::onClock(void* data, wp_presentation*, std::uint32_t clock) {
    auto* self = static_cast<WaylandPresentation*>(data);
    self->clock_ = clock;
    self->clockKnown_ = true;
}

WaylandPresentation::~WaylandPresentation() {
    if (thread_.joinable()) {
        const char stop = 1;
        // The byte makes poll() in run() return. If the thread has already ended on an error, the
        // byte stays unread and join() returns at once.
        [[maybe_unused]] auto written = write(wakePipe_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : wakePipe_) {
        if (fd >= 0) {
            close(fd);
        }
    }
    std::set<Pending*> left;
    {
        // The set is emptied under the lock, but the handlers run outside it, here on the
        // destroying thread.
        std::lock_guard guard(dispatchMutex_);
        left.swap(pending_);
    }
    for (Pending* pending : left) {
        wp_presentation_feedback_destroy(pending->feedback);
        pending->handler(0, 0);
        delete pending;
    }
    if (presentation_ != nullptr) {
        wp_presentation_destroy(presentation_);
    }
    // Destroy requests are only buffered until a flush. The queue goes last, after the proxies
    // that were attached to it.
    wl_display_flush(display_);
    wl_event_queue_destroy(queue_);
}

void WaylandPresentation::requestFeedback(wl_surface* surface, Handler handler) {
    static const wp_presentation_feedback_listener listener = {
        &syncOutput,
        [](void* data, struct wp_presentation_feedback*, std::uint32_t secondsHigh, std::uint32_t secondsLow,
           std::uint32_t nanoseconds, std::uint32_t refresh, std::uint32_t, std::uint32_t, std::uint32_t) {
            auto* pending = static_cast<Pending*>(data);
            // The seconds come as two 32-bit halves: high 1 and low 5 give 4294967301. The cast
            // comes first because a 32-bit value cannot be shifted by 32.
            const std::uint64_t seconds = (static_cast<std::uint64_t>(secondsHigh) << 32) | secondsLow;
            WaylandPresentation* owner = pending->owner;
            owner->finish(pending, owner->hostTime(seconds * 1'000'000'000ULL + nanoseconds), refresh);
        },
        [](void* data, struct wp_presentation_feedback*) {
            auto* pending = static_cast<Pending*>(data);
            pending->owner->finish(pending, 0, 0);
        },
    };
    auto* pending = new Pending{this, nullptr, std::move(handler)};
    // The mutex is not recursive and run() holds it while a handler runs, so a handler must not
    // call requestFeedback() itself.
    std::lock_guard guard(dispatchMutex_);
    pending->feedback = wp_presentation_feedback(presentation_, surface);
    wp_presentation_feedback_add_listener(pending->feedback, &listener, pending);
    pending_.insert(pending);
}

std::uint64_t WaylandPresentation::hostTime(std::uint64_t presentationTime) const {
    if (clock_ == CLOCK_MONOTONIC) {
        return presentationTime;
    }
    // Another clock (weston reports CLOCK_MONOTONIC_RAW): moved by the clocks' offset now, which
    // changes far too slowly to matter within a refresh.
    timespec theirs{};
    timespec ours{};
    clock_gettime(static_cast<clockid_t>(clock_), &theirs);
    clock_gettime(CLOCK_MONOTONIC, &ours);
    const auto nanos = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
    };
    // With a presentation time of 5 s, our clock at 12 s and theirs at 10 s, the result is 7 s.
    // The sum is signed because the offset may be negative.
    const std::int64_t converted =
        static_cast<std::int64_t>(presentationTime) + (nanos(ours) - nanos(theirs));
    // At least 1, since a handler takes 0 to mean never shown.
    return converted > 0 ? static_cast<std::uint64_t>(converted) : 1;
}

// On the feedback thread, inside a dispatch (dispatchMutex_ held).
void WaylandPresentation::finish(Pending* pending, std::uint64_t presentedTime, std::uint64_t refresh) {
    // Out of the set before the handler runs, so the destructor cannot answer it a second time.
    pending_.erase(pending);
    wp_presentation_feedback_destroy(pending->feedback);
    pending->handler(presentedTime, refresh);
    delete pending;
}

void WaylandPresentation::run() {
    platform::ThreadName::setCurrent("Orvane.present");
    pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    for (;;) {
        {
            std::lock_guard guard(dispatchMutex_);
            // Preparing to read fails while the queue still holds events, so these are dispatched
            // first. Once it succeeds, each path below must read or cancel, or other threads
            // reading this connection would wait for this one.
            while (wl_display_prepare_read_queue(display_, queue_) != 0) {
                if (wl_display_dispatch_queue_pending(display_, queue_) < 0) {
                    return;
                }
            }
        }
        // The lock is free from here until the dispatch below, so requestFeedback() is not held up
        // while poll() waits.
        wl_display_flush(display_);
        fds[0].revents = 0;
        fds[1].revents = 0;
        // An interrupted poll() leaves both revents at the zero set above, so the read is
        // cancelled further down and the loop starts over.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(display_);
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            wl_display_cancel_read(display_);
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            if (wl_display_read_events(display_) < 0) {
                return;
            }
        } else {
            wl_display_cancel_read(display_);
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                return;
            }
        }
        std::lock_guard guard(dispatchMutex_);
        // Reading only sorts events into their queues; the listeners of this queue run here, under
        // the lock.
        if (wl_display_dispatch_queue_pending(display_, queue_) < 0) {
            return;
        }
    }
}

} // namespace orvane::receiver::qt
