#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::receiver {

// Ends connections off the caller's thread. Ending one means waiting for its threads (the receive
// thread may be in the middle of setting up a display, a render thread in a draw); the main
// thread must never wait for that, so each teardown runs on a thread of its own,
// "Orvane.teardown", which this object starts and joins once it has finished. What a teardown
// ends it owns (the job holds it), so nothing it uses goes away under it.
//
// At destruction the teardowns still running are awaited for `patienceAtEnd`; one that takes
// longer (a stuck driver) is left to finish alone, holding what it uses, so that the process can
// still end.
class ConnectionTeardown {
public:
    explicit ConnectionTeardown(std::chrono::milliseconds patienceAtEnd = std::chrono::seconds(10));
    ~ConnectionTeardown();
    ConnectionTeardown(const ConnectionTeardown&) = delete;
    ConnectionTeardown& operator=(const ConnectionTeardown&) = delete;

    // Runs the teardown on a new thread and returns at once.
    void start(std::function<void()> teardown);
    // Waits until every teardown started so far has finished, at most `limit`; true when all have.
    bool waitForAll(std::chrono::milliseconds limit);
    // Teardowns started and not yet finished.
    std::size_t running();

private:
    struct State {
        std::mutex lock;
        std::condition_variable finished;
        std::size_t running = 0;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<bool> done; // guarded by the state's lock
    };
    // Joins the threads that have finished. Called with the state's lock held.
    void reapFinished();

    const std::chrono::milliseconds patienceAtEnd_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<Worker> workers_; // the caller's thread only
};

} // namespace orvane::receiver
