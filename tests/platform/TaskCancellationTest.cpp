/*
 * Checks that a sleep on a task's cancellation is ended by that cancellation or by a second one
 * passed as its owner, and otherwise lasts its time without throwing.
 */
#include "platform/TaskCancellation.h"

#include "platform/CancellationError.h"

#include <chrono>
#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(TaskCancellationTest, APlatformsSleepEndsAtOnceWhenThePlatformOrTheTaskWasCancelled) {
    struct Case {
        const char* what;
        bool hasPlatform;
        bool platformCancelled;
        bool taskCancelled;
        bool throws;
    };
    const Case cases[] = {
        {"no platform cancellation", false, false, false, false},
        {"neither cancelled", true, false, false, false},
        {"platform cancelled", true, true, false, true},
        {"task cancelled", true, false, true, true},
        {"task cancelled, no platform cancellation", false, false, true, true},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so a cancellation from one row cannot reach the next.
        TaskCancellation platform;
        TaskCancellation task;
        // Cancelling comes before the sleep starts, so a sleep must notice an earlier cancellation
        // too and not just one that arrives while it waits.
        if (c.platformCancelled) {
            platform.cancel();
        }
        if (c.taskCancelled) {
            task.cancel();
        }
        // With no owner, the task's own cancellation must be enough to end the sleep, as the last
        // row expects.
        const TaskCancellation* owner = c.hasPlatform ? &platform : nullptr;
        // A cancelled sleep must end long before its hour; one that is not ends after 1 ms.
        const auto duration = c.throws ? std::chrono::nanoseconds(1h) : std::chrono::nanoseconds(1ms);
        if (c.throws) {
            EXPECT_THROW(task.sleep(duration, owner), CancellationError) << c.what;
        } else {
            EXPECT_NO_THROW(task.sleep(duration, owner)) << c.what;
        }
    }
}

} // namespace
} // namespace orvane::platform
