#include "platform/ThreadReaper.h"

#include "fakes/Eventually.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// An object owning a thread that runs `work` with a hold on the owner and lets go of it there,
// as a callback does that drops the last reference: the owner's destructor then runs on the
// thread itself and hands it to the reaper.
class SelfEnding {
public:
    static void start(std::function<void()> tail) {
        auto owner = std::shared_ptr<SelfEnding>(new SelfEnding);
        std::promise<void> released;
        SelfEnding& self = *owner;
        self.thread_ =
            std::thread([owner, tail = std::move(tail), released = released.get_future()]() mutable {
                released.wait();
                // The last hold on the owner goes here, on the owner's own thread.
                owner.reset();
                tail();
            });
        owner.reset();
        released.set_value();
    }
    ~SelfEnding() {
        if (thread_.get_id() == std::this_thread::get_id()) {
            ThreadReaper::adoptCurrent(std::move(thread_));
        } else if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    SelfEnding() = default;
    std::thread thread_;
};

TEST(ThreadReaper, AThreadEndedByItsOwnCallbackIsJoinedOnceItReturns) {
    ASSERT_TRUE(ThreadReaper::joinAll(30s)); // whatever other tests left
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<bool> tailDone{false};
    SelfEnding::start([open, &tailDone] {
        open.wait();
        tailDone = true;
    });
    ASSERT_TRUE(fakes::eventually([] { return ThreadReaper::adopted() == 1; }));
    // Still running its tail: not joined, and joinAll says so within its limit.
    EXPECT_FALSE(ThreadReaper::joinAll(50ms));
    EXPECT_EQ(ThreadReaper::adopted(), 1u);

    gate.set_value();
    EXPECT_TRUE(ThreadReaper::joinAll(30s));
    EXPECT_TRUE(tailDone);
    EXPECT_EQ(ThreadReaper::adopted(), 0u);
}

// A process that exits while an adopted thread still runs its tail waits for that tail rather
// than tearing down what it uses under it.
TEST(ThreadReaper, TheProcessExitWaitsForAnAdoptedThread) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        const int out = pipeEnds[1];
        SelfEnding::start([out] {
            std::this_thread::sleep_for(200ms);
            const char done = 'd';
            (void)::write(out, &done, 1);
        });
        while (ThreadReaper::adopted() == 0) {
            std::this_thread::sleep_for(1ms);
        }
        std::exit(0);
    }
    ::close(pipeEnds[1]);
    char got = 0;
    const ssize_t read = ::read(pipeEnds[0], &got, 1);
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read, 1) << "the exit ended the thread before its tail";
    EXPECT_EQ(got, 'd');
}

} // namespace
} // namespace orvane::platform
