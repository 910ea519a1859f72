/*
 * Checks a queue that runs jobs one after another on a thread of its own, and how it derives that
 * thread's name from its label. Jobs enter through async from any thread, including the queue's
 * own. A test learns that they have run by waiting on a promise, by draining the queue or by
 * destroying it. Destruction finishes the queued work and joins the thread, so it has to happen on
 * another thread; the last test expects an abort otherwise.
 */
#include "platform/SerialQueue.h"

#include "platform/ThreadName.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace orvane::platform {
namespace {

// One row of the name table; name becomes part of the test's name, so it may hold just letters,
// digits and underscores.
struct NameCase {
    std::string name;
    std::string label;
    std::string threadName;
};

// GoogleTest finds this function through the argument's namespace and prints the short name
// instead of the object's bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class ThreadNameCases : public ::testing::TestWithParam<NameCase> {};

TEST_P(ThreadNameCases, FitsTheFifteenByteLimit) {
    const std::string derived = SerialQueue::threadNameFor(GetParam().label);
    EXPECT_EQ(derived, GetParam().threadName);
    // Linux allows 16 bytes for a thread name including the ending zero, so a longer one would be
    // refused.
    EXPECT_LE(derived.size(), 15u);
}

// A label that fits is kept whole. Otherwise trailing components are used: "Orvane.capture" has 14
// bytes and fits, while "Orvane.virtual-display" does not, so "virtual-display" with exactly 15
// remains. A last component that is still too long is cut, and an empty one after a trailing dot
// makes the cut fall on the label itself.
INSTANTIATE_TEST_SUITE_P(
    SerialQueue, ThreadNameCases,
    ::testing::Values(NameCase{"Ack", "org.orvane.Orvane.ack", "Orvane.ack"},
                      NameCase{"Capture", "org.orvane.Orvane.capture", "Orvane.capture"},
                      NameCase{"VirtualDisplay", "org.orvane.Orvane.virtual-display", "virtual-display"},
                      NameCase{"ShortLabelUnchanged", "queue.one", "queue.one"},
                      NameCase{"ExactlyFifteen", "abcdefghijklmno", "abcdefghijklmno"},
                      NameCase{"LongLastComponentIsCut", "org.a-very-long-last-component", "a-very-long-las"},
                      NameCase{"NoDots", "averyveryverylongname", "averyveryverylo"},
                      NameCase{"TrailingDot", "averyveryverylongname.", "averyveryverylo"}),
    [](const auto& info) { return info.param.name; });

TEST(SerialQueue, KeepsTheFullLabelAndNamesItsThread) {
    SerialQueue queue(SerialQueue::bundleLabel(".ack"));
    EXPECT_EQ(queue.label(), "org.orvane.Orvane.ack");
    EXPECT_EQ(queue.threadName(), "Orvane.ack");

    std::promise<std::string> name;
    std::promise<bool> current;
    // The job hands its findings over through promises, so the expectations run on the test's
    // thread once the answers are there.
    queue.async([&] {
        current.set_value(queue.isCurrent());
        name.set_value(ThreadName::current());
    });
    EXPECT_EQ(name.get_future().get(), "Orvane.ack");
    EXPECT_TRUE(current.get_future().get());
    EXPECT_FALSE(queue.isCurrent());
}

// Several producers: one thread runs everything, never two jobs at once, each producer's jobs in order.
TEST(SerialQueue, RunsJobsOneAtATimeInQueueOrder) {
    constexpr int producers = 4;
    constexpr int perProducer = 2'000;
    // These vectors and runner below have no lock; the jobs may touch them only because the queue
    // never runs two at once.
    std::vector<std::vector<int>> seen(producers);
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::thread::id runner;
    std::atomic<int> otherThreads{0};
    {
        // The queue lives in this inner scope because its destruction runs the remaining jobs and
        // joins the thread. The expectations after the scope therefore see all 8,000 jobs
        // finished.
        SerialQueue queue("test.serial.order");
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                for (int i = 0; i < perProducer; ++i) {
                    queue.async([&, p, i] {
                        // fetch_add returns the count before the addition, so anything but 0 means
                        // that another job is still between this line and the matching fetch_sub.
                        if (running.fetch_add(1) != 0) {
                            overlaps += 1;
                        }
                        // A default id belongs to no thread, so it marks that no job has run yet.
                        if (runner == std::thread::id{}) {
                            runner = std::this_thread::get_id();
                        } else if (runner != std::this_thread::get_id()) {
                            otherThreads += 1;
                        }
                        seen[static_cast<std::size_t>(p)].push_back(i);
                        running.fetch_sub(1);
                    });
                }
            });
        }
        // The producers have to finish before the queue is destroyed, as they still call async on
        // it.
        for (auto& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(otherThreads.load(), 0);
    for (int p = 0; p < producers; ++p) {
        const auto& values = seen[static_cast<std::size_t>(p)];
        // The size is asserted first, so the loop below cannot index past the end.
        ASSERT_EQ(values.size(), static_cast<std::size_t>(perProducer));
        for (int i = 0; i < perProducer; ++i) {
            ASSERT_EQ(values[static_cast<std::size_t>(i)], i);
        }
    }
}

TEST(SerialQueue, JobsCanQueueFollowUpJobs) {
    std::vector<int> order;
    std::promise<void> done;
    SerialQueue queue("test.serial.nested");
    queue.async([&] {
        order.push_back(1);
        queue.async([&] {
            order.push_back(3);
            done.set_value();
        });
        // The inner job is only queued at this point, not run in place, so 2 is recorded before 3.
        order.push_back(2);
    });
    done.get_future().wait();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Destruction waits for the running job and then runs every job still queued, including jobs
// that those jobs queue, before the thread is joined.
TEST(SerialQueue, DestructionRunsWhatIsStillQueued) {
    std::atomic<bool> gateOpen{false};
    std::atomic<int> ran{0};
    std::atomic<bool> destroying{false};
    auto queue = std::make_unique<SerialQueue>("test.serial.drain");
    // The late job below needs the plain pointer: reset empties the unique_ptr before it deletes
    // the queue, so going through the unique_ptr during destruction would follow a null pointer.
    SerialQueue* raw = queue.get();
    // This job occupies the thread until the gate opens, which keeps everything queued after it
    // waiting.
    queue->async([&] {
        while (!gateOpen.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 100; ++i) {
        queue->async([&] { ran += 1; });
    }
    queue->async([&, raw] { raw->async([&] { ran += 1000; }); });

    // Opens the gate only once destruction has begun, so the 100 jobs are certainly still queued then.
    std::thread opener([&] {
        while (!destroying.load()) {
            std::this_thread::yield();
        }
        // The flag is set just before reset is called, so this pause gives the destructor time to
        // begin.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gateOpen = true;
    });
    destroying = true;
    queue.reset();
    // The 100 small jobs add 1 each and the job queued during destruction adds 1000. A total of
    // 100 would mean that the late job was dropped.
    EXPECT_EQ(ran.load(), 1100);
    opener.join();
}

// Draining waits for the jobs queued before it and for what they held to be released: so an owner
// can let go of a queue that an object held by a running job also holds, without that job's end
// destroying the queue from its own thread.
TEST(SerialQueue, DrainWaitsUntilEarlierJobsAndWhatTheyHeldAreGone) {
    // Stands for an object that shares ownership of the queue and is itself held by a job of that
    // queue.
    struct Holder {
        Holder(std::shared_ptr<SerialQueue> q, std::atomic<bool>& r)
            : queue(std::move(q))
            , released(r) {}
        ~Holder() { released = true; }
        std::shared_ptr<SerialQueue> queue;
        std::atomic<bool>& released;
    };
    std::atomic<bool> gateOpen{false};
    std::atomic<bool> released{false};
    auto queue = std::make_shared<SerialQueue>("test.serial.drain");
    auto holder = std::make_shared<Holder>(queue, released);
    // The holder is captured by value, so it lives as long as the stored job does, not just until
    // the job's body ends.
    queue->async([holder, &gateOpen] {
        while (!gateOpen.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    holder.reset(); // the job's copy is the last
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gateOpen = true;
    });
    queue->drain();
    // If drain returned when the body had ended but the job was not yet destroyed, released could
    // still be false here.
    EXPECT_TRUE(released.load());
    queue.reset(); // the last hold goes here, not on the queue's thread
    opener.join();
    SerialQueue other("test.serial.drain2");
    std::promise<void> fromInside;
    other.async([&] {
        other.drain(); // returns at once rather than waiting for itself
        fromInside.set_value();
    });
    fromInside.get_future().wait();
}

TEST(SerialQueueDeathTest, DestroyingFromItsOwnThreadAborts) {
    // In this style the child process runs the test binary anew instead of going on from a fork,
    // which matters because other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child. Waiting on a promise that is never fulfilled keeps its main
    // thread there until the abort, and the text must match what the child wrote to stderr.
    EXPECT_DEATH(
        {
            auto* queue = new SerialQueue("test.serial.self");
            std::promise<void> never;
            queue->async([queue] { delete queue; });
            never.get_future().wait();
        },
        "destroyed from its own thread");
}

} // namespace
} // namespace orvane::platform
