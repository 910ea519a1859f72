/*
 * Runs one thread that serves the sd-bus connection, PipeWire's loop and a queue of jobs from
 * other threads. Each round of run() processes bus messages, sleeps in poll() until one of the
 * three has work, and then runs the jobs before PipeWire's events. `mutex_` guards only the queue
 * and `stopping_`; the connections need no lock because they stay on the thread. Destruction sets
 * `stopping_` and wakes the thread, which empties the queue and closes the connections before it
 * is joined.
 */
#include "sender/mutter/MutterLoop.h"

#include "platform/Error.h"
#include "platform/ThreadName.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <pipewire/pipewire.h>
#include <poll.h>
#include <string>
#include <systemd/sd-bus.h>

namespace orvane::sender::mutter {

namespace {

std::once_flag pipewireInitialised;

} // namespace

MutterLoop::MutterLoop() {
    std::call_once(pipewireInitialised, [] { pw_init(nullptr, nullptr); });
    if (const int r = sd_bus_open_user(&bus_); r < 0) {
        bus_ = nullptr;
        throw platform::Error(std::string("Cannot reach the D-Bus session bus: ") + std::strerror(-r));
    }
    loop_ = pw_loop_new(nullptr);
    if (!loop_) {
        // The destructor does not run when a constructor throws, so the bus is released by hand.
        sd_bus_flush_close_unref(bus_);
        throw platform::Error("Cannot make the loop for mutter's screen cast");
    }
    thread_ = std::thread([this] { run(); });
}

MutterLoop::~MutterLoop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.wake();
    thread_.join();
    // Has to follow the join, because run() uses the loop up to its last line.
    pw_loop_destroy(loop_);
}

bool MutterLoop::isCurrent() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void MutterLoop::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.wake();
}

// When connecting fails, `core_` stays null but the context is kept, so the next call tries again
// with it.
pw_core* MutterLoop::core() {
    if (core_) {
        return core_;
    }
    if (!context_) {
        context_ = pw_context_new(loop_, nullptr, 0);
        if (!context_) {
            throw platform::Error(std::string("Cannot make a PipeWire context: ") + std::strerror(errno));
        }
    }
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) {
        throw platform::Error(std::string("Cannot reach PipeWire: ") + std::strerror(errno));
    }
    return core_;
}

void MutterLoop::runJobs() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                return;
            }
            // Taken out under the lock but run without it, so a job can post() another without a
            // deadlock.
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void MutterLoop::run() {
    platform::ThreadName::setCurrent("Orvane.mutter");
    pw_loop_enter(loop_);
    for (;;) {
        // Messages that arrived while a job waited for a reply are already read: process first.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        {
            std::lock_guard lock(mutex_);
            // Waits for an empty queue, so a thread blocked in call() still gets its result.
            if (stopping_ && jobs_.empty()) {
                break;
            }
        }
        // A bus that lost its connection is left out: its socket would report the hang-up forever.
        const bool busOpen = sd_bus_is_open(bus_) > 0;
        const int busEvents = busOpen ? sd_bus_get_events(bus_) : 0;
        // poll() skips a negative descriptor, so a closed bus drops out while the indexes below
        // stay the same.
        pollfd fds[3] = {
            {wake_.fd(), POLLIN, 0},
            {pw_loop_get_fd(loop_), POLLIN, 0},
            {busOpen && busEvents >= 0 ? sd_bus_get_fd(bus_) : -1, static_cast<short>(std::max(busEvents, 0)),
             0},
        };
        int timeout = -1;
        std::uint64_t until = 0;
        if (busOpen && sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                                          static_cast<std::uint64_t>(now.tv_nsec) / 1000;
            // `until` is an absolute time in microseconds. The rest is rounded up so that poll()
            // does not return too early: 1500 µs left give (1500 + 999) / 1000 = 2 ms.
            timeout =
                until <= nowUsec
                    ? 0
                    : static_cast<int>(std::min<std::uint64_t>((until - nowUsec + 999) / 1000, INT_MAX));
        }
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
            break;
        }
        // Drained before the jobs run: a job posted after runJobs() found the queue empty then
        // still wakes the next poll().
        if (fds[0].revents & POLLIN) {
            wake_.drain();
        }
        runJobs();
        if (fds[1].revents & POLLIN) {
            pw_loop_iterate(loop_, 0);
        }
    }
    runJobs();
    // Whatever the jobs left behind that belongs to PipeWire or the bus goes on this thread.
    if (core_) {
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    if (context_) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    pw_loop_leave(loop_);
}

} // namespace orvane::sender::mutter
