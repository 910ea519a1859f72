/*
 * Runs each teardown job on a thread of its own and keeps the thread handles until they can be
 * joined. The job threads and the owner share a lock, a running count and a condition variable in
 * one state object, which every job thread co-owns so that it stays valid after this object is
 * gone. Starting, waiting and destroying each join whatever has finished by then.
 */
#include "receiver/ConnectionTeardown.h"

#include "platform/Log.h"
#include "platform/ThreadName.h"

#include <algorithm>
#include <string>

namespace orvane::receiver {

ConnectionTeardown::ConnectionTeardown(std::chrono::milliseconds patienceAtEnd)
    : patienceAtEnd_(patienceAtEnd) {}

ConnectionTeardown::~ConnectionTeardown() {
    if (!waitForAll(patienceAtEnd_)) {
        // Logged before the lock below is taken, because running() locks the same mutex, which is
        // not recursive.
        platform::Log::error(platform::LogCategory::transport,
                             std::to_string(running()) + " connection teardown(s) did not finish in " +
                                 std::to_string(patienceAtEnd_.count()) + " ms; left to finish alone");
    }
    std::lock_guard guard(state_->lock);
    reapFinished();
    // A std::thread destroyed while still joinable would terminate the process.
    for (Worker& worker : workers_) {
        worker.thread.detach(); // it holds the state and what it ends
    }
}

void ConnectionTeardown::start(std::function<void()> teardown) {
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard guard(state_->lock);
        reapFinished();
        // Counted before the thread exists, so a wait that follows cannot see zero while this job
        // is still to run.
        state_->running += 1;
    }
    std::thread thread([state = state_, done, teardown = std::move(teardown)]() mutable {
        platform::ThreadName::setCurrent("Orvane.teardown");
        teardown();
        teardown = nullptr; // what it held goes before the teardown counts as finished
        std::lock_guard guard(state->lock);
        *done = true;
        state->running -= 1;
        state->finished.notify_all();
    });
    workers_.push_back(Worker{std::move(thread), std::move(done)});
}

bool ConnectionTeardown::waitForAll(std::chrono::milliseconds limit) {
    std::unique_lock guard(state_->lock);
    // Yields the predicate's value even on a timeout, so a job that finishes right at the limit
    // still counts.
    const bool all = state_->finished.wait_for(guard, limit, [this] { return state_->running == 0; });
    reapFinished();
    return all;
}

std::size_t ConnectionTeardown::running() {
    std::lock_guard guard(state_->lock);
    return state_->running;
}

void ConnectionTeardown::reapFinished() {
    // A finished worker only has its last lock release left to do: joining it is immediate.
    for (Worker& worker : workers_) {
        if (*worker.done && worker.thread.joinable()) {
            worker.thread.join();
        }
    }
    std::erase_if(workers_, [](const Worker& worker) { return !worker.thread.joinable(); });
}

} // namespace orvane::receiver
