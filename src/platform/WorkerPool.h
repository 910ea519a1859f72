#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::platform {

// A small fixed set of threads that run the items of one batch at a time, together with the
// caller, which waits until every item is done. The pool starts its threads at construction and
// joins them in its destructor; one batch at a time (callers on several threads take turns).
class WorkerPool {
public:
    // helpers: threads besides the caller (0 runs everything on the caller); named `name`.
    WorkerPool(std::size_t helpers, const std::string& name);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Workers of a batch: the helpers and the caller, each with its own index below this.
    std::size_t workers() const { return helpers_.size() + 1; }

    // Runs job(item, worker) for every item below count and returns when all have ended. worker
    // tells which of the workers() runs the item (for per-worker state); the caller is the last.
    // A job must not throw. With inline set, everything runs on the caller (as worker workers() - 1):
    // for batches too small to be worth waking the helpers.
    void forEach(std::size_t count, const std::function<void(std::size_t item, std::size_t worker)>& job,
                 bool inlineOnly = false);

    // A sensible helper count for this machine: a quarter of its processors, 1 to 3.
    static std::size_t defaultHelpers();

private:
    void helperLoop(std::size_t worker);
    // Takes items of the current batch until none is left; with lock_ held on entry and exit.
    void drain(std::unique_lock<std::mutex>& lock, std::size_t worker);

    std::mutex batchLock_; // one batch at a time
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t, std::size_t)>* job_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t running_ = 0;
    std::size_t generation_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

} // namespace orvane::platform
