/*
 * Checks that MainThread::post defers an action to the main thread's event loop and ties it to a
 * context object. Posting is tried from the main thread with a raw pointer and from workers with a
 * QPointer as well. Nothing posted runs until the test turns the loop, so each test makes the
 * application first and then waits with runUntil.
 */
#include "platform/qt/MainThread.h"

#include "platform/qt/QtTestSupport.h"

#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace orvane::platform {
namespace {

using testing::application;
using testing::runFor;
using testing::runUntil;

TEST(MainThreadTest, PostRunsOnALaterTurnOfTheMainThread) {
    application();
    EXPECT_TRUE(MainThread::isCurrent());
    QObject context;
    int runs = 0;
    MainThread::post(&context, [&] {
        EXPECT_TRUE(MainThread::isCurrent());
        ++runs;
    });
    EXPECT_EQ(runs, 0) << "post must not run the action inside the call";
    EXPECT_TRUE(runUntil([&] { return runs == 1; }));
    // Turning the loop a little longer would reveal a second run of the same action.
    runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(runs, 1);
}

TEST(MainThreadTest, PostFromAnotherThreadRunsOnTheMainThread) {
    application();
    auto context = std::make_unique<QObject>();
    QPointer<QObject> weak(context.get());
    QThread* mainThread = QThread::currentThread();
    QThread* ranOn = nullptr;
    // This and ranOn are set by the posted actions, not by the worker's own code, so with the
    // actions on the main thread no lock is needed.
    bool posted = false;
    std::thread worker([&] {
        EXPECT_FALSE(MainThread::isCurrent());
        MainThread::post(weak, [&] { ranOn = QThread::currentThread(); });
        MainThread::post(context.get(), [&] { posted = true; });
    });
    // The main thread is blocked here, so both actions are still queued when the loop starts to
    // turn.
    worker.join();
    EXPECT_TRUE(runUntil([&] { return ranOn != nullptr && posted; }));
    EXPECT_EQ(ranOn, mainThread);
}

// Both forms of post drop their action when the context is destroyed before it runs.
TEST(MainThreadTest, PostIsDroppedWhenTheContextIsGone) {
    application();
    for (bool fromWorker : {false, true}) {
        SCOPED_TRACE(fromWorker ? "QPointer from a worker thread" : "raw pointer on the main thread");
        auto* context = new QObject;
        int runs = 0;
        if (fromWorker) {
            QPointer<QObject> weak(context);
            // Joining at once means the action is queued while the context still exists; the
            // deletion below then has a pending action to drop.
            std::thread([&] { MainThread::post(weak, [&] { ++runs; }); }).join();
        } else {
            MainThread::post(context, [&] { ++runs; });
        }
        delete context;
        // A later action on a live context proves the loop has been through the dropped one.
        QObject witness;
        bool witnessed = false;
        MainThread::post(&witness, [&] { witnessed = true; });
        EXPECT_TRUE(runUntil([&] { return witnessed; }));
        EXPECT_EQ(runs, 0);
    }
}

} // namespace
} // namespace orvane::platform
