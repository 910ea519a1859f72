#pragma once

#include "platform/WakeDescriptor.h"

#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

struct pw_loop;
struct pw_context;
struct pw_core;
struct sd_bus;

namespace orvane::sender::mutter {

// The one thread on which everything that talks to mutter runs: the session bus connection
// (sd-bus) and PipeWire's loop, context and core. Neither library may be used from two threads at
// once, so other threads hand their work over with call() or post(). The loop owns its thread:
// it starts it on construction and joins it on destruction, which must not happen on the thread
// itself.
class MutterLoop {
public:
    // Connects to the session bus; throws platform::Error saying why it cannot.
    MutterLoop();
    ~MutterLoop();
    MutterLoop(const MutterLoop&) = delete;
    MutterLoop& operator=(const MutterLoop&) = delete;

    // Runs `job` on the loop's thread later. Callable from any thread.
    void post(std::function<void()> job);

    // Runs `job` on the loop's thread and returns its result or throws its exception; runs it
    // at once when called on that thread.
    template <typename Job> auto call(Job job) -> std::invoke_result_t<Job&> {
        using Result = std::invoke_result_t<Job&>;
        if (isCurrent()) {
            return job();
        }
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        post([promise, job = std::move(job)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    job();
                    promise->set_value();
                } else {
                    promise->set_value(job());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return future.get();
    }

    bool isCurrent() const;

    // Only on the loop's thread.
    sd_bus* bus() const { return bus_; }
    pw_loop* loop() const { return loop_; }
    // PipeWire's core, connected on first use; throws platform::Error when PipeWire is not there.
    // A lost connection reaches the streams as their error state.
    pw_core* core();

private:
    void run();
    void runJobs();

    sd_bus* bus_ = nullptr;
    pw_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    platform::WakeDescriptor wake_;

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once everything above exists
};

} // namespace orvane::sender::mutter
