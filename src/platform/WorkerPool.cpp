/*
 * Spreads a batch's items over helper threads and the calling thread. forEach publishes the job
 * under lock_ and raises generation_ to wake the helpers; everyone then claims indices from next_
 * in drain, releasing the lock while a job runs. The caller leaves once no item is unclaimed or
 * running.
 */
#include "platform/WorkerPool.h"

#include "platform/ThreadName.h"

#include <algorithm>

namespace orvane::platform {

WorkerPool::WorkerPool(std::size_t helpers, const std::string& name) {
    helpers_.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
        helpers_.emplace_back([this, i, name] {
            ThreadName::setCurrent(name);
            helperLoop(i);
        });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) {
        helper.join();
    }
}

std::size_t WorkerPool::defaultHelpers() {
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    // Two processors give 0, raised to 1; sixteen give 4, lowered to 3.
    return std::clamp<std::size_t>(processors / 4, 1, 3);
}

void WorkerPool::forEach(std::size_t count, const std::function<void(std::size_t, std::size_t)>& job,
                         bool inlineOnly) {
    if (count == 0) {
        return;
    }
    if (count == 1 || helpers_.empty() || inlineOnly) {
        for (std::size_t i = 0; i < count; ++i) {
            job(i, helpers_.size());
        }
        return;
    }
    std::lock_guard batch(batchLock_);
    std::unique_lock lock(lock_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    generation_ += 1;
    wake_.notify_all();
    drain(lock, helpers_.size());
    // Having no items left to claim is not enough: helpers may still be running theirs, through a
    // pointer to the caller's job.
    done_.wait(lock, [this] { return running_ == 0 && next_ >= count_; });
    // A helper that wakes after the batch finds null here and takes nothing.
    job_ = nullptr;
}

void WorkerPool::drain(std::unique_lock<std::mutex>& lock, std::size_t worker) {
    while (job_ != nullptr && next_ < count_) {
        const std::size_t item = next_++;
        const auto* job = job_;
        running_ += 1;
        lock.unlock();
        (*job)(item, worker);
        lock.lock();
        running_ -= 1;
    }
    if (running_ == 0) {
        done_.notify_all();
    }
}

void WorkerPool::helperLoop(std::size_t worker) {
    std::unique_lock lock(lock_);
    // A helper that starts late may miss a batch already published; the caller's own drain still
    // finishes it.
    std::size_t seen = generation_;
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) {
            return;
        }
        seen = generation_;
        drain(lock, worker);
    }
}

} // namespace orvane::platform
