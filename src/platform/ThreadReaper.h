#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

namespace orvane::platform {

// Joins the threads that cannot be joined by their owner: those whose owner was destroyed on the
// thread itself, when one of its own callbacks let go of the last reference. Such a thread only
// has its return left to do. The reaper joins it once it has ended, at the latest when the
// process exits, so that no thread runs on into the teardown of the libraries it uses.
class ThreadReaper {
public:
    // Called on the thread that self is; takes it over instead of detaching it.
    static void adoptCurrent(std::thread self);

    // Joins the adopted threads that end within limit; true when none is left running.
    static bool joinAll(std::chrono::milliseconds limit);

    // Adopted threads not joined yet, ended or not.
    static std::size_t adopted();
};

} // namespace orvane::platform
