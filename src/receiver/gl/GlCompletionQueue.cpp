#include "receiver/gl/GlCompletionQueue.h"

#include "platform/HostClock.h"
#include "platform/HostTime.h"
#include "platform/ThreadName.h"
#include "platform/ThreadReaper.h"
#include "receiver/gl/GlApi.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace orvane::receiver::gl {

namespace {

// Longest single fence wait, so that a stop is noticed promptly.
constexpr std::uint64_t waitSlice = 20'000'000;

struct Job {
    EGLSync fence = EGL_NO_SYNC;
    std::uint64_t notBefore = 0;
    std::function<void(std::uint64_t)> handler;
};

} // namespace

struct GlCompletionQueue::State {
    std::shared_ptr<EglDisplay> display;
    // Host times from the wire can lie at the end of the range: the clock waits for any.
    std::shared_ptr<platform::HostClock> clock = platform::HostClock::system();
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    std::deque<Job> fenced;                  // in submission order; fences signal in that order
    std::multimap<std::uint64_t, Job> timed; // finished, waiting for their notBefore
};

GlCompletionQueue::GlCompletionQueue(std::shared_ptr<EglDisplay> display)
    : state_(std::make_shared<State>()) {
    state_->display = std::move(display);
    thread_ = std::thread(run, state_);
}

GlCompletionQueue::~GlCompletionQueue() {
    {
        std::lock_guard guard(state_->mutex);
        state_->stopped = true;
    }
    state_->changed.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // The last owner let go inside one of our own handlers: the thread ends by itself after
        // it returns, holding the state it needs, and the reaper joins it.
        platform::ThreadReaper::adoptCurrent(std::move(thread_));
    } else {
        thread_.join();
    }
}

bool GlCompletionQueue::afterCommands(std::function<void(std::uint64_t)> handler, std::uint64_t notBefore) {
    EGLSync fence = eglCreateSync(state_->display->handle(), EGL_SYNC_FENCE, nullptr);
    if (fence == EGL_NO_SYNC) {
        return false;
    }
    glFlush();
    {
        std::lock_guard guard(state_->mutex);
        state_->fenced.push_back(Job{fence, notBefore, std::move(handler)});
    }
    state_->changed.notify_all();
    return true;
}

void GlCompletionQueue::run(std::shared_ptr<State> state) {
    platform::ThreadName::setCurrent("Orvane.gpu");
    const EGLDisplay display = state->display->handle();
    std::unique_lock lock(state->mutex);
    while (!state->stopped) {
        const std::uint64_t now = platform::HostTime::now();
        if (!state->timed.empty() && state->timed.begin()->first <= now) {
            Job job = std::move(state->timed.begin()->second);
            state->timed.erase(state->timed.begin());
            lock.unlock();
            job.handler(platform::HostTime::now());
            job = {};
            lock.lock();
            continue;
        }
        if (state->fenced.empty()) {
            if (state->timed.empty()) {
                state->changed.wait(lock);
            } else {
                state->clock->waitUntil(state->changed, lock, state->timed.begin()->first);
            }
            continue;
        }
        const EGLSync fence = state->fenced.front().fence;
        std::uint64_t timeout = waitSlice;
        if (!state->timed.empty()) {
            const std::uint64_t due = state->timed.begin()->first;
            timeout = std::min(timeout, due > now ? due - now : 0);
        }
        lock.unlock();
        const EGLint result = eglClientWaitSync(display, fence, 0, timeout);
        lock.lock();
        if (result == EGL_TIMEOUT_EXPIRED) {
            continue;
        }
        // Satisfied, or an error that no further wait would mend: either way the work is over.
        const std::uint64_t finished = platform::HostTime::now();
        Job job = std::move(state->fenced.front());
        state->fenced.pop_front();
        eglDestroySync(display, job.fence);
        if (job.notBefore > finished) {
            state->timed.emplace(job.notBefore, std::move(job));
            continue;
        }
        lock.unlock();
        job.handler(finished);
        job = {};
        lock.lock();
    }
    std::deque<Job> fenced = std::move(state->fenced);
    std::multimap<std::uint64_t, Job> timed = std::move(state->timed);
    lock.unlock();
    for (Job& job : fenced) {
        eglDestroySync(display, job.fence);
    }
}

} // namespace orvane::receiver::gl
