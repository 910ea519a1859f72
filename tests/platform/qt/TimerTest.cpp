/*
 * Runs Timer on a live Qt event loop and counts how often its actions run. A test calls
 * application() before it makes a timer, and its lambdas write to locals captured by reference.
 * The loop is then turned by runUntil, which waits for a condition, or by runFor, which lets time
 * pass so that a call too many would show.
 */
#include "platform/qt/Timer.h"

#include "platform/qt/QtTestSupport.h"

#include <QObject>
#include <gtest/gtest.h>
#include <memory>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::application;
using testing::runFor;
using testing::runUntil;

TEST(TimerTest, OnceFiresOnceAndThenIsInactive) {
    application();
    Timer timer;
    int fired = 0;
    timer.startOnce(10ms, [&] { ++fired; });
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(runUntil([&] { return fired == 1; }));
    runFor(50ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isActive());
}

TEST(TimerTest, RepeatingFiresUntilStopped) {
    application();
    Timer timer;
    int fired = 0;
    timer.startRepeating(5ms, [&] {
        // The third call stops the timer from inside its own action. The 40 ms run afterwards
        // leaves room for about eight more 5 ms periods, so a stop that failed would show.
        if (++fired == 3) {
            timer.stop();
        }
    });
    EXPECT_TRUE(runUntil([&] { return fired == 3; }));
    EXPECT_FALSE(timer.isActive());
    runFor(40ms);
    EXPECT_EQ(fired, 3);
}

TEST(TimerTest, AnActionCanRestartItsOwnTimerWithAnotherAction) {
    application();
    Timer timer;
    std::vector<int> calls;
    timer.startOnce(5ms, [&] {
        calls.push_back(1);
        // This replaces the action that is running at this moment. The order 1, 10, 2 proves that
        // the outer lambda finishes first.
        timer.startOnce(5ms, [&] { calls.push_back(2); });
        calls.push_back(10); // still running after replacing itself
    });
    EXPECT_TRUE(runUntil([&] { return calls.size() == 3; }));
    EXPECT_EQ(calls, (std::vector<int>{1, 10, 2}));
}

TEST(TimerTest, DestroyingOrStoppingATimerCancelsItsAction) {
    application();
    int fired = 0;
    {
        // The scope ends before the event loop turns, so only the destructor can cancel this
        // action.
        Timer timer;
        timer.startRepeating(1ms, [&] { ++fired; });
    }
    Timer stopped;
    stopped.startOnce(1ms, [&] { ++fired; });
    stopped.stop();
    runFor(30ms);
    EXPECT_EQ(fired, 0);
}

TEST(TimerTest, OnceWithAContextDoesNothingAfterTheContextIsGone) {
    application();
    int fired = 0;
    auto alive = std::make_unique<QObject>();
    auto* gone = new QObject;
    Timer::once(alive.get(), 5ms, [&] { fired += 1; });
    // The weights tell the outcomes apart: 1 is the living context alone, 100 the deleted one
    // alone, 101 both.
    Timer::once(gone, 5ms, [&] { fired += 100; });
    delete gone;
    EXPECT_TRUE(runUntil([&] { return fired != 0; }));
    runFor(20ms);
    EXPECT_EQ(fired, 1);
}

} // namespace
} // namespace orvane::platform
