#pragma once

#include <mutex>

namespace orvane::platform {

// Lets calls from another thread through until it is closed, and none after close returns: close
// waits for a call being made, so what the calls reach may go once it has.
class CallGate {
public:
    template <typename F> void call(F&& f) {
        std::lock_guard guard(mutex_);
        if (open_) {
            f();
        }
    }
    void close();

private:
    std::mutex mutex_;
    bool open_ = true;
};

} // namespace orvane::platform
