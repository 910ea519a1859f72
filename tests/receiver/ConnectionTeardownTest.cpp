#include "receiver/ConnectionTeardown.h"

#include "fakes/Eventually.h"
#include "fakes/LiveThreads.h"
#include "platform/ThreadName.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace orvane::receiver {
namespace {

using namespace std::chrono_literals;

// Sets a flag when the last holder lets go: stands for the connection a teardown ends.
struct Owned {
    explicit Owned(std::atomic<bool>& gone)
        : gone_(gone) {}
    ~Owned() { gone_ = true; }
    std::atomic<bool>& gone_;
};

TEST(ConnectionTeardown, StartReturnsAtOnceAndTheTeardownRunsOnItsOwnThread) {
    ConnectionTeardown teardowns;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::string> name;
    std::atomic<bool> gone{false};
    auto owned = std::make_shared<Owned>(gone);
    teardowns.start([released, &name, owned = std::move(owned)]() mutable {
        name.set_value(platform::ThreadName::current());
        released.wait(); // a connection whose threads take their time
        owned.reset();
    });
    EXPECT_EQ(name.get_future().get(), "Orvane.teardown");
    EXPECT_EQ(teardowns.running(), 1u);
    EXPECT_FALSE(teardowns.waitForAll(20ms));
    release.set_value();
    EXPECT_TRUE(teardowns.waitForAll(10s));
    EXPECT_TRUE(gone);
    EXPECT_EQ(teardowns.running(), 0u);
}

TEST(ConnectionTeardown, WhatATeardownHoldsGoesBeforeItCountsAsFinished) {
    ConnectionTeardown teardowns;
    std::atomic<bool> gone{false};
    auto owned = std::make_shared<Owned>(gone);
    teardowns.start([owned = std::move(owned)] {}); // the job's captures are what it ends
    ASSERT_TRUE(teardowns.waitForAll(10s));
    EXPECT_TRUE(gone);
}

TEST(ConnectionTeardown, FinishedTeardownsLeaveNoThreadBehind) {
    ConnectionTeardown teardowns;
    for (int i = 0; i < 50; ++i) {
        teardowns.start([] {});
    }
    EXPECT_TRUE(teardowns.waitForAll(10s));
    EXPECT_TRUE(fakes::eventually([] { return fakes::liveThreadsNamed("Orvane.teardown") == 0; }));
}

// At the end a stuck teardown is awaited only so long; it then finishes alone, still holding
// what it ends.
TEST(ConnectionTeardown, DestructionWaitsForAStuckTeardownOnlySoLong) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> gone{false};
    {
        ConnectionTeardown teardowns(50ms);
        auto owned = std::make_shared<Owned>(gone);
        teardowns.start([released, owned = std::move(owned)]() mutable {
            released.wait();
            owned.reset();
        });
    }
    EXPECT_FALSE(gone); // the destructor returned while the teardown still ran
    release.set_value();
    EXPECT_TRUE(fakes::eventually([&] { return gone.load(); }));
    EXPECT_TRUE(fakes::eventually([] { return fakes::liveThreadsNamed("Orvane.teardown") == 0; }));
}

} // namespace
} // namespace orvane::receiver
