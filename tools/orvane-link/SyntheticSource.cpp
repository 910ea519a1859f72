/*
 * Delivers generated frames at a steady rate from a thread of its own. start() launches the
 * thread, run() paces it against a steady clock, and stop() or the destructor ends it and waits
 * for it. The lock guards the thread handle and the stop flag, and is released while a frame is
 * made and delivered.
 */
#include "SyntheticSource.h"

#include "platform/HostTime.h"
#include "platform/ThreadName.h"

#include <chrono>

namespace orvane::tools {

SyntheticSource::SyntheticSource(SyntheticPattern::Kind kind, int width, int height, int framesPerSecond)
    : width_(width)
    , height_(height)
    , framesPerSecond_(framesPerSecond)
    , frames_(kind, width, height) {}

SyntheticSource::~SyntheticSource() {
    stop();
}

void SyntheticSource::start(Deliver deliver) {
    std::lock_guard guard(lock_);
    // The stop flag is not cleared again, so a stopped source cannot be restarted.
    if (thread_.joinable() || stopping_) {
        return;
    }
    thread_ = std::thread([this, deliver = std::move(deliver)] {
        platform::ThreadName::setCurrent("Orvane.capture");
        run(deliver);
    });
}

void SyntheticSource::stop() {
    std::thread thread;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        // Joining happens after the lock is released, because run() must take it to see the flag
        // and leave.
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

void SyntheticSource::run(Deliver deliver) {
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / framesPerSecond_));
    auto tick = Clock::now();
    std::unique_lock lock(lock_);
    while (!stopping_) {
        lock.unlock();
        if (auto frame = frames_.next(platform::HostTime::now())) {
            deliver(std::move(*frame));
        }
        tick += period;
        const auto now = Clock::now();
        if (tick < now) {
            // Late: skip the ticks that passed instead of delivering a burst.
            tick += ((now - tick) / period + 1) * period;
        }
        lock.lock();
        wake_.wait_until(lock, tick, [this] { return stopping_; });
    }
}

} // namespace orvane::tools
