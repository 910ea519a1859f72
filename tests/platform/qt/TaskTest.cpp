/*
 * Checks the coroutine tasks that run on the main thread: how they start, wait, resume, get
 * cancelled and end with their context. EverySuspension puts the same tests to a sleep, a blocking
 * call, a one-shot value and a child task, all through suspendOnce. That task notes its steps in a
 * Scene owned by the test, so the order of resuming and frame destruction can be compared as a
 * list. Nothing proceeds until the test turns the event loop. The other tests cover exceptions,
 * worker threads, early values and the cancellation token by itself.
 */
#include "platform/qt/Task.h"

#include "platform/CapturingLogSink.h"
#include "platform/qt/BlockingCall.h"
#include "platform/qt/CancellationToken.h"
#include "platform/qt/MainThread.h"
#include "platform/qt/OneShot.h"
#include "platform/qt/QtTestSupport.h"
#include "platform/qt/Sleep.h"

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::application;
using ::testing::ElementsAre;
using testing::runFor;
using testing::runUntil;

// A gate a worker thread blocks on until the test opens it (bounded, so a failing test ends).
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        // The predicate makes the order of open() and pass() irrelevant: a gate already open lets
        // the worker through at once. After 30 s the worker goes on even if the gate is still
        // closed.
        changed_.wait_for(lock, 30s, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A value whose live instances are counted, to see that a worker's late result is destroyed.
struct Tracked {
    // Atomic because instances come and go on worker threads as well as on the main thread. The
    // count is shared by all tests, so each one has to leave it at 0.
    static inline std::atomic<int> alive{0};
    int value;
    explicit Tracked(int v)
        : value(v) {
        ++alive;
    }
    // With a copy constructor declared there is no implicit move constructor, so moves come
    // through here too. Every instance is thus counted once and matches one decrement in the
    // destructor.
    Tracked(const Tracked& other)
        : value(other.value) {
        ++alive;
    }
    ~Tracked() { --alive; }
};

enum class Suspension { sleep, blockingCall, oneShot, childTask };

// Supplies the suffix of the parametrised test names, where gtest accepts only letters, digits and
// underscores.
std::string name(Suspension kind) {
    switch (kind) {
    case Suspension::sleep:
        return "sleep";
    case Suspension::blockingCall:
        return "blockingCall";
    case Suspension::oneShot:
        return "oneShot";
    case Suspension::childTask:
        return "childTask";
    }
    return "?";
}

// What one task did, in order; owned by the test and outliving the task.
struct Scene {
    std::vector<std::string> steps;
    // Long enough that a test which cancels cannot finish by the sleep running out. Tests that
    // want the sleep to end set a shorter time before starting the task.
    std::chrono::milliseconds sleepFor = 60s;
    // Shared with the blocking step, because a worker may still hold the gate after the task has
    // gone.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    OneShot<int> oneShot;
    bool resumedWithResult = false;
    // Stays null until suspendOnce gets past its wait, so null also proves that the task was never
    // resumed.
    QThread* resumedOn = nullptr;
};

// Its destructor marks the moment the task's frame is destroyed.
struct FrameProbe {
    // The scene must outlive the frame, since the destructor writes to it both when a task
    // finishes and when it is destroyed in mid-wait.
    Scene* scene;
    ~FrameProbe() { scene->steps.push_back("frame destroyed"); }
};

// The token is taken by value, so the coroutine's frame holds its own copy across the suspension.
// The result is true after a full sleep and false after a cancelled one.
Task<bool> sleepingChild(CancellationToken token, Scene* scene) {
    FrameProbe probe{scene};
    bool slept = co_await Sleep(token, scene->sleepFor);
    scene->steps.push_back(slept ? "child resumed" : "child resumed cancelled");
    co_return slept;
}

// Waits once in the chosen way and then records the result, the thread and whether the token was
// cancelled. For each kind the result is true only if the wait completed: the sleep ran out, the
// worker returned 7, or 5 was delivered.
Task<void> suspendOnce(Suspension kind, CancellationToken token, Scene* scene) {
    FrameProbe probe{scene};
    scene->steps.push_back("started");
    bool result = false;
    switch (kind) {
    case Suspension::sleep:
        result = co_await Sleep(token, scene->sleepFor);
        break;
    case Suspension::blockingCall: {
        // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
        auto step = [gate = scene->gate] {
            // The step holds the gate but not the scene, so it can run on safely when the test's
            // objects are being taken down.
            gate->pass();
            return Tracked(7);
        };
        // A cancelled call gives an empty optional, so has_value is looked at before the number.
        auto value = co_await BlockingCall(token, std::move(step));
        result = value.has_value() && value->value == 7;
        break;
    }
    case Suspension::oneShot: {
        auto value = co_await scene->oneShot.wait(token);
        // An empty optional never equals 5, so a cancelled wait gives false.
        result = value == 5;
        break;
    }
    case Suspension::childTask:
        result = co_await sleepingChild(token, scene);
        break;
    }
    scene->resumedWithResult = result;
    scene->resumedOn = QThread::currentThread();
    scene->steps.push_back(token.isCancelled() ? "resumed cancelled" : "resumed");
}

// Lets the suspension's source complete (time passes, the worker returns, the value arrives).
void complete(Suspension kind, Scene& scene) {
    switch (kind) {
    case Suspension::sleep:
    case Suspension::childTask:
        // Goes 30 ms past the sleep: with the 20 ms used by the caller, the loop runs for 50 ms
        // and a wrong resume would show up.
        runFor(scene.sleepFor + 30ms);
        break;
    case Suspension::blockingCall:
        scene.gate->open();
        EXPECT_TRUE(runUntil([] { return Tracked::alive == 0; }));
        runFor(20ms);
        break;
    case Suspension::oneShot:
        scene.oneShot.deliver(5);
        runFor(20ms);
        break;
    }
}

class EverySuspension : public ::testing::TestWithParam<Suspension> {
protected:
    void SetUp() override { application(); }
};

TEST_P(EverySuspension, CompletesAndResumesOnTheMainThread) {
    Scene scene;
    scene.sleepFor = 10ms;
    QObject context;
    CancellationToken token;
    auto handle = MainThread::start(&context, suspendOnce(GetParam(), token, &scene));
    // Once "started" is there, the task has also reached its wait, since both happen in the same
    // turn of the loop.
    EXPECT_TRUE(runUntil([&] { return !scene.steps.empty(); }));
    if (GetParam() == Suspension::oneShot) {
        // Delivered from another thread on purpose, so that the check of resumedOn proves the
        // return to the main thread.
        std::thread([&] { scene.oneShot.deliver(5); }).join();
    }
    if (GetParam() == Suspension::blockingCall) {
        scene.gate->open();
    }
    EXPECT_TRUE(runUntil([&] { return !handle.isRunning(); }));
    EXPECT_TRUE(scene.resumedWithResult);
    EXPECT_EQ(scene.resumedOn, QThread::currentThread());
    if (GetParam() == Suspension::childTask) {
        // The child's frame is destroyed before the parent goes on, so the first "frame destroyed"
        // is the child's and the last the parent's.
        EXPECT_THAT(scene.steps,
                    ElementsAre("started", "child resumed", "frame destroyed", "resumed", "frame destroyed"));
    } else {
        EXPECT_THAT(scene.steps, ElementsAre("started", "resumed", "frame destroyed"));
    }
    // The worker lets go of its copy of the result a moment later.
    EXPECT_TRUE(runUntil([] { return Tracked::alive == 0; }));
}

TEST_P(EverySuspension, CancellingEndsTheWaitAtOnce) {
    Scene scene; // a 60 s sleep, a gate nobody opens, a value nobody sends
    QObject context;
    CancellationToken token;
    auto handle = MainThread::start(&context, suspendOnce(GetParam(), token, &scene));
    EXPECT_TRUE(runUntil([&] { return !scene.steps.empty(); }));
    // With nothing completed or cancelled, the task must still be waiting after this.
    runFor(10ms);
    EXPECT_TRUE(handle.isRunning());
    token.cancel();
    EXPECT_EQ(scene.steps.size(), 1U) << "cancel() must not resume the task inside the call";
    // The limit of 5 s is far below the 60 s sleep and the gate's 30 s, so only the cancellation
    // can end the wait in time.
    EXPECT_TRUE(runUntil([&] { return !handle.isRunning(); }, 5s));
    EXPECT_FALSE(scene.resumedWithResult);
    if (GetParam() == Suspension::childTask) {
        // Cancelling does not cut the coroutines off: the child resumes and returns false, then
        // the parent resumes and runs to its end.
        EXPECT_THAT(scene.steps, ElementsAre("started", "child resumed cancelled", "frame destroyed",
                                             "resumed cancelled", "frame destroyed"));
    } else {
        EXPECT_THAT(scene.steps, ElementsAre("started", "resumed cancelled", "frame destroyed"));
    }
    // The worker still blocks; once it returns, its result is thrown away.
    scene.gate->open();
    EXPECT_TRUE(runUntil([] { return Tracked::alive == 0; }));
}

TEST_P(EverySuspension, AnAlreadyCancelledTokenDoesNotWait) {
    Scene scene;
    QObject context;
    CancellationToken token;
    token.cancel();
    auto handle = MainThread::start(&context, suspendOnce(GetParam(), token, &scene));
    EXPECT_TRUE(runUntil([&] { return !handle.isRunning(); }, 5s));
    EXPECT_FALSE(scene.resumedWithResult);
    // The earlier steps differ between the kinds, so only the last is compared. It shows that the
    // task ran to its end and did not stay suspended.
    EXPECT_EQ(scene.steps.back(), "frame destroyed");
    EXPECT_EQ(Tracked::alive, 0) << "the blocking step must not run for a cancelled token";
    scene.gate->open();
}

TEST_P(EverySuspension, DestroyingTheContextResumesNothing) {
    Scene scene;
    scene.sleepFor = 20ms;
    // On the heap, so the test can delete it while the task is waiting.
    auto* context = new QObject;
    CancellationToken token;
    auto handle = MainThread::start(context, suspendOnce(GetParam(), token, &scene));
    EXPECT_TRUE(runUntil([&] { return !scene.steps.empty(); }));
    delete context;
    // Checked without turning the loop: the task ends inside the delete itself.
    EXPECT_FALSE(handle.isRunning());
    if (GetParam() == Suspension::childTask) {
        // One line each for the parent's and the child's frame. No "resumed" appears, because
        // suspended frames are destroyed where they stand.
        EXPECT_THAT(scene.steps, ElementsAre("started", "frame destroyed", "frame destroyed"));
    } else {
        EXPECT_THAT(scene.steps, ElementsAre("started", "frame destroyed"));
    }
    // Kept for comparison: completing the source and then cancelling the token must both leave the
    // destroyed task alone.
    auto before = scene.steps;
    complete(GetParam(), scene);
    token.cancel();
    runFor(20ms);
    EXPECT_EQ(scene.steps, before);
    EXPECT_EQ(scene.resumedOn, nullptr);
}

// The suffix comes from name(), as in CancellingEndsTheWaitAtOnce/sleep.
INSTANTIATE_TEST_SUITE_P(TaskTest, EverySuspension,
                         ::testing::Values(Suspension::sleep, Suspension::blockingCall, Suspension::oneShot,
                                           Suspension::childTask),
                         [](const auto& info) { return name(info.param); });

TEST(TaskTest, StartsOnTheNextTurnAndNotAtAllWhenTheContextGoesFirst) {
    application();
    Scene started;
    // Declared after the scene and so destroyed before it. The task is still asleep when the test
    // ends, and its probe then writes into a scene that still exists.
    QObject context;
    auto handle = MainThread::start(&context, suspendOnce(Suspension::sleep, CancellationToken(), &started));
    EXPECT_TRUE(started.steps.empty());
    EXPECT_TRUE(handle.isRunning());
    EXPECT_TRUE(runUntil([&] { return !started.steps.empty(); }));

    Scene never;
    auto* doomed = new QObject;
    auto doomedHandle =
        MainThread::start(doomed, suspendOnce(Suspension::sleep, CancellationToken(), &never));
    delete doomed;
    runFor(20ms);
    // Not even "frame destroyed" is noted: the body was never entered, so its probe was never
    // built.
    EXPECT_TRUE(never.steps.empty());
    EXPECT_FALSE(doomedHandle.isRunning());
    // A default handle belongs to no task and counts as not running.
    EXPECT_FALSE(TaskHandle().isRunning());
}

Task<int> throwingChild(bool shouldThrow) {
    // Makes the child suspend first, so its value or exception has to reach a parent that is
    // already waiting.
    co_await Sleep(CancellationToken(), 1ms);
    if (shouldThrow) {
        throw std::runtime_error("child failed");
    }
    co_return 41;
}

Task<void> parentOf(bool shouldThrow, std::vector<std::string>* out) {
    try {
        // The child's exception is rethrown here, inside the try block. Otherwise the value 41
        // arrives and the parent adds 1, giving "value 42".
        int value = co_await throwingChild(shouldThrow);
        out->push_back("value " + std::to_string(value + 1));
    } catch (const std::runtime_error& error) {
        out->push_back(std::string("caught ") + error.what());
    }
}

TEST(TaskTest, AChildsValueOrExceptionReachesTheAwaitingTask) {
    application();
    for (bool shouldThrow : {false, true}) {
        std::vector<std::string> out;
        QObject context;
        auto handle = MainThread::start(&context, parentOf(shouldThrow, &out));
        EXPECT_TRUE(runUntil([&] { return !handle.isRunning(); }));
        EXPECT_THAT(out, ElementsAre(shouldThrow ? "caught child failed" : "value 42"));
    }
}

Task<void> throwsFromBlockingStep(std::vector<std::string>* out) {
    try {
        // The return type is spelled out because a body that only throws would be deduced as void.
        // The exception starts on the worker and is caught here in the task.
        co_await BlockingCall(CancellationToken(), []() -> int { throw std::runtime_error("no route"); });
        out->push_back("no exception");
    } catch (const std::runtime_error& error) {
        out->push_back(error.what());
    }
    // A step without a result gives a bool instead, true when it ran.
    bool ran = co_await BlockingCall(CancellationToken(), [] {});
    out->push_back(ran ? "void step ran" : "void step skipped");
}

TEST(TaskTest, BlockingStepsRethrowInTheTaskAndVoidStepsReportThatTheyRan) {
    application();
    std::vector<std::string> out;
    QObject context;
    auto handle = MainThread::start(&context, throwsFromBlockingStep(&out));
    EXPECT_TRUE(runUntil([&] { return !handle.isRunning(); }));
    EXPECT_THAT(out, ElementsAre("no route", "void step ran"));
}

Task<void> throwsAtTheTop() {
    // Suspends first, so the exception leaves the task on a later turn and not while it is being
    // started. No other task awaits this one, so the exception has nowhere to go but the log.
    co_await Sleep(CancellationToken(), 1ms);
    throw std::runtime_error("lost");
}

TEST(TaskTest, AnExceptionLeavingARootTaskIsLogged) {
    application();
    auto capture = CapturingLogSink::install();
    QObject context;
    auto handle = MainThread::start(&context, throwsAtTheTop());
    // A task that ends by an exception must also stop counting as running, or this wait would time
    // out.
    EXPECT_TRUE(runUntil([&] { return !handle.isRunning(); }));
    EXPECT_TRUE(capture->contains(LogCategory::app, LogLevel::error,
                                  "A main-thread task ended with an exception: lost"));
}

Task<void> blockingStepOnAWorker(QThread** workerThread, std::vector<int>* out) {
    auto step = [workerThread] {
        *workerThread = QThread::currentThread();
        return 3;
    };
    auto value = co_await BlockingCall(CancellationToken(), std::move(step));
    // -1 stands for no value, which a cancelled call would give.
    out->push_back(value.value_or(-1));
}

TEST(TaskTest, ABlockingStepRunsOffTheMainThread) {
    application();
    QThread* workerThread = nullptr;
    std::vector<int> out;
    QObject context;
    auto handle = MainThread::start(&context, blockingStepOnAWorker(&workerThread, &out));
    EXPECT_TRUE(runUntil([&] { return !handle.isRunning(); }));
    EXPECT_THAT(out, ElementsAre(3));
    // Needed beside the next check, since a null pointer from a step that never ran would also
    // differ from the main thread.
    EXPECT_NE(workerThread, nullptr);
    EXPECT_NE(workerThread, QThread::currentThread());
}

Task<void> awaitValue(OneShot<int> value, std::vector<int>* out) {
    auto received = co_await value.wait(CancellationToken());
    out->push_back(received.value_or(-1));
}

TEST(TaskTest, OneShotKeepsTheFirstValueAndGivesItAtOnceWhenAlreadyThere) {
    application();
    OneShot<int> value;
    EXPECT_FALSE(value.isDelivered());
    EXPECT_TRUE(value.deliver(1));
    // The second delivery is refused and the stored 1 stays, as the task's output confirms.
    EXPECT_FALSE(value.deliver(2));
    EXPECT_TRUE(value.isDelivered());
    std::vector<int> out;
    QObject context;
    auto handle = MainThread::start(&context, awaitValue(value, &out));
    EXPECT_TRUE(runUntil([&] { return !handle.isRunning(); }));
    EXPECT_THAT(out, ElementsAre(1));
}

TEST(CancellationTokenTest, CopiesShareOneFlagAndActionsRunOnce) {
    CancellationToken token;
    CancellationToken copy = token;
    int first = 0;
    int dropped = 0;
    auto registration = token.onCancel([&] { ++first; });
    {
        // Destroying a registration takes its action out again, so this one must not run on
        // cancel. The registration above is kept alive for the same reason.
        auto gone = token.onCancel([&] { ++dropped; });
    }
    EXPECT_FALSE(copy.isCancelled());
    copy.cancel();
    // Cancelling again does nothing: the first action's count stays at 1.
    copy.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(dropped, 0);
    int late = 0;
    auto lateRegistration = token.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1) << "registering on a cancelled token runs the action at once";
    EXPECT_FALSE(CancellationToken().isCancelled()) << "each new token is separate";
}

TEST(CancellationTokenTest, AnActionMayDropAnotherRegistration) {
    CancellationToken token;
    int second = 0;
    // Declared before the first action is registered, because that action captures it by reference
    // and replaces it while cancel() is running.
    CancellationToken::Registration other;
    auto registration = token.onCancel([&] { other = CancellationToken::Registration(); });
    other = token.onCancel([&] { ++second; });
    token.cancel();
    // The second action was taken out before the first ran, so it still runs once.
    EXPECT_EQ(second, 1);
}

} // namespace
} // namespace orvane::platform
