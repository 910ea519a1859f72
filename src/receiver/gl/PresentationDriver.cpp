/*
 * Runs the thread that turns the renderer's pending work into presented drawables. run() waits for
 * a wake or the keep-alive time, then loops: it waits for room among the drawables in flight, asks
 * the renderer for the next draw time, and draws or sleeps until then. mutex_ guards the flags and
 * inFlight_, and the waits share condition_, so wake(), presented() and stop() can interrupt them.
 * mutex_ is not held during calls into the layer or the renderer, because the callbacks given to
 * the renderer take it.
 */
#include "receiver/gl/PresentationDriver.h"

#include "platform/Log.h"
#include "platform/Saturating.h"
#include "platform/ThreadName.h"

#include <algorithm>

namespace orvane::receiver::gl {

namespace {

using platform::Saturating;

std::uint64_t deadlineAfter(std::uint64_t now, std::uint64_t span) {
    return Saturating::add(now, span);
}

} // namespace

std::shared_ptr<PresentationDriver> PresentationDriver::create(std::shared_ptr<DrawableSource> layer,
                                                               std::shared_ptr<FrameRenderer> renderer,
                                                               std::shared_ptr<platform::HostClock> clock) {
    return std::shared_ptr<PresentationDriver>(
        new PresentationDriver(std::move(layer), std::move(renderer), std::move(clock)));
}

PresentationDriver::PresentationDriver(std::shared_ptr<DrawableSource> layer,
                                       std::shared_ptr<FrameRenderer> renderer,
                                       std::shared_ptr<platform::HostClock> clock)
    : layer_(std::move(layer))
    , renderer_(std::move(renderer))
    , clock_(std::move(clock)) {
    inFlight_.reserve(8);
}

PresentationDriver::~PresentationDriver() {
    stop();
}

void PresentationDriver::start() {
    // The driver owns the renderer, so a strong reference in this callback would be a cycle that
    // keeps both alive.
    renderer_->setWork([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->wake();
        }
    });
    thread_ = std::thread([this] { run(); });
    // Makes the first pass look for work at once, including any that came before the callback was
    // set.
    wake();
}

void PresentationDriver::stop() {
    renderer_->setWork(nullptr);
    {
        // Set under the mutex, so that a thread about to wait cannot miss it. A second call finds
        // nothing to join, which lets the destructor follow an explicit stop().
        std::lock_guard guard(mutex_);
        stopped_ = true;
    }
    condition_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PresentationDriver::setPaused(bool paused) {
    {
        std::lock_guard guard(mutex_);
        paused_ = paused;
    }
    if (paused) {
        wake();
    } else {
        // Show the current picture at once.
        renderer_->requestRedraw();
    }
}

void PresentationDriver::presented(std::uint64_t token) {
    bool removed = false;
    {
        std::lock_guard guard(mutex_);
        auto found = std::find_if(inFlight_.begin(), inFlight_.end(),
                                  [token](const InFlight& entry) { return entry.token == token; });
        // The token may already be gone, because waitForRoom drops overdue entries; a late report
        // then changes nothing.
        if (found != inFlight_.end()) {
            inFlight_.erase(found);
            removed = true;
        }
    }
    if (removed) {
        condition_.notify_all();
    }
}

std::size_t PresentationDriver::inFlightCount() {
    std::lock_guard guard(mutex_);
    return inFlight_.size();
}

void PresentationDriver::wake() {
    {
        std::lock_guard guard(mutex_);
        woken_ = true;
    }
    condition_.notify_all();
}

bool PresentationDriver::waitForWake(std::uint64_t deadline) {
    std::unique_lock lock(mutex_);
    // Loops because presented() signals the same condition and wake-ups can be spurious. A wake
    // that came before the call is still in woken_ and ends the wait at once; several wakes merge
    // into one.
    while (!woken_ && !stopped_ && clock_->now() < deadline) {
        clock_->waitUntil(condition_, lock, deadline);
    }
    const bool woken = woken_;
    woken_ = false;
    return woken;
}

bool PresentationDriver::waitForRoom(std::unique_lock<std::mutex>& lock, std::size_t limit) {
    for (;;) {
        if (stopped_) {
            return false;
        }
        const std::uint64_t now = clock_->now();
        const auto before = inFlight_.size();
        // An overdue drawable loses its place, so a report that never comes cannot block drawing
        // for good. With a limit of 2 and deadlines at 100 and 116 ms, there is room at 100 ms
        // even if neither is reported.
        std::erase_if(inFlight_, [now](const InFlight& entry) { return entry.deadline <= now; });
        if (const auto dropped = before - inFlight_.size(); dropped > 0) {
            platform::Log::debug(platform::LogCategory::render,
                                 std::to_string(static_cast<long>(dropped)) +
                                     " drawable(s) never reported presented; drawing on");
        }
        if (inFlight_.size() < limit) {
            return true;
        }
        const auto earliest =
            std::min_element(inFlight_.begin(), inFlight_.end(),
                             [](const InFlight& a, const InFlight& b) { return a.deadline < b.deadline; });
        clock_->waitUntil(condition_, lock, earliest->deadline);
    }
}

void PresentationDriver::drawOnce(std::uint64_t now) {
    auto drawable = layer_->nextDrawable();
    if (!drawable) {
        return;
    }
    const std::uint64_t r = Saturating::nanosFromSeconds(renderer_->refreshInterval());
    std::uint64_t token = 0;
    {
        std::lock_guard guard(mutex_);
        // Entered before draw(), because the presented callback may arrive on another thread
        // before draw() returns and has to find its token.
        token = ++nextToken_;
        inFlight_.push_back(
            InFlight{token, deadlineAfter(now, Saturating::add(Saturating::mul(2, r), drawingSlack))});
    }
    auto result = renderer_->draw(drawable, [weak = weak_from_this(), token] {
        if (auto self = weak.lock()) {
            self->presented(token);
        }
    });
    if (!result) {
        // Without this, a failed draw would keep its place until the deadline.
        presented(token);
        return;
    }
    // One refresh after the requested time, two after the draw for an immediate present; never
    // further off than the time-out, whatever time was asked for.
    const std::uint64_t after = clock_->now();
    // At 60 Hz r is about 16.7 ms: a present requested for 20 ms from now expires after about 36.7
    // ms, an immediate one after about 33.3 ms.
    const std::uint64_t deadline =
        std::min(*result != 0 ? Saturating::add(*result, r) : deadlineAfter(after, Saturating::mul(2, r)),
                 deadlineAfter(after, presentationTimeout));
    // If the drawable was reported in the meantime, no entry matches and the new deadline is not
    // used.
    std::lock_guard guard(mutex_);
    for (InFlight& entry : inFlight_) {
        if (entry.token == token) {
            entry.deadline = deadline;
        }
    }
}

void PresentationDriver::run() {
    platform::ThreadName::setCurrent("Orvane.render");
    for (;;) {
        // Not woken means that 250 ms passed without work, or that the driver was stopped, which
        // is checked next.
        bool timedOut = !waitForWake(clock_->now() + keepAliveWait);
        bool paused = false;
        {
            std::lock_guard guard(mutex_);
            if (stopped_) {
                return;
            }
            paused = paused_;
        }
        for (;;) {
            if (paused) {
                renderer_->absorbPending();
                break;
            }
            // Read again on each pass, since pacing can be switched while the thread runs.
            const std::size_t limit = renderer_->pacesFrames() ? limitPaced : limitImmediate;
            {
                std::unique_lock lock(mutex_);
                if (!waitForRoom(lock, limit)) {
                    return;
                }
            }
            if (timedOut) {
                renderer_->setNeedsKeepAlive();
            }
            // Asked only once there is room, so that the answer takes account of what changed
            // during that wait.
            auto next = renderer_->nextDrawTime();
            if (!next) {
                break;
            }
            // A draw up to 0.5 ms away counts as due: at 10.0 ms, one for 10.4 ms is drawn now and
            // one for 12 ms is waited for. Setting the time to 0 after a draw skips the wait
            // below, so the loop asks for the next one straight away.
            if (Saturating::add(clock_->now(), dueSlack) >= *next) {
                drawOnce(clock_->now());
                *next = 0;
            }
            if (clock_->now() < *next) {
                // A wake ends this sleep early and the loop asks again, since new work may change
                // the draw time.
                waitForWake(*next);
            }
            {
                std::lock_guard guard(mutex_);
                // Cleared so that one quiet spell asks for one keep-alive, not one on each pass.
                timedOut = false;
                if (stopped_) {
                    return;
                }
                paused = paused_;
            }
        }
    }
}

} // namespace orvane::receiver::gl
