#include "platform/qt/Timer.h"

#include "platform/qt/QtTestSupport.h"

#include <QObject>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::application;
using testing::runUntil;

// Runs the event loop until a timer started now with `delay` has fired. Due timers run in the
// order of their due times, so every timer due before it has had its turn by then, however
// slow the machine: what has not run by then was not going to.
bool runPast(std::chrono::milliseconds delay) {
    bool passed = false;
    QTimer::singleShot(delay, Qt::PreciseTimer, [&] { passed = true; });
    return runUntil([&] { return passed; });
}

TEST(TimerTest, OnceFiresOnceAndThenIsInactive) {
    application();
    Timer timer;
    int fired = 0;
    timer.startOnce(10ms, [&] { ++fired; });
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(runUntil([&] { return fired == 1; }));
    ASSERT_TRUE(runPast(30ms)); // three of its delays
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isActive());
}

TEST(TimerTest, RepeatingFiresUntilStopped) {
    application();
    Timer timer;
    int fired = 0;
    timer.startRepeating(5ms, [&] {
        if (++fired == 3) {
            timer.stop();
        }
    });
    EXPECT_TRUE(runUntil([&] { return fired == 3; }));
    EXPECT_FALSE(timer.isActive());
    ASSERT_TRUE(runPast(20ms)); // four of its intervals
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
        Timer timer;
        timer.startRepeating(1ms, [&] { ++fired; });
    }
    Timer stopped;
    stopped.startOnce(1ms, [&] { ++fired; });
    stopped.stop();
    ASSERT_TRUE(runPast(10ms));
    EXPECT_EQ(fired, 0);
}

TEST(TimerTest, OnceWithAContextDoesNothingAfterTheContextIsGone) {
    application();
    int fired = 0;
    auto alive = std::make_unique<QObject>();
    auto* gone = new QObject;
    Timer::once(alive.get(), 5ms, [&] { fired += 1; });
    Timer::once(gone, 5ms, [&] { fired += 100; });
    delete gone;
    EXPECT_TRUE(runUntil([&] { return fired != 0; }));
    ASSERT_TRUE(runPast(10ms));
    EXPECT_EQ(fired, 1);
}

} // namespace
} // namespace orvane::platform
