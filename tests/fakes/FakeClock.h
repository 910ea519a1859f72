#pragma once

#include "platform/qt/CancellationToken.h"
#include "platform/qt/OneShot.h"
#include "platform/qt/Task.h"

#include <chrono>
#include <vector>

namespace orvane::fakes {

// The session's sleeps on a clock the test moves: a sleep ends when advance() passes its end (or
// its token is cancelled). Main thread.
class FakeClock {
public:
    platform::Task<bool> sleep(platform::CancellationToken token, std::chrono::milliseconds duration);
    // Moves the clock on and ends every sleep that is due by then; they resume on the event loop.
    void advance(std::chrono::milliseconds duration);
    // Sleeps begun and not yet ended by the clock.
    std::size_t pending() const { return sleepers_.size(); }

private:
    struct Sleeper {
        std::chrono::milliseconds due;
        platform::OneShot<bool> wake;
    };
    std::chrono::milliseconds now_{0};
    std::vector<Sleeper> sleepers_;
};

} // namespace orvane::fakes
