/*
 * Runs batches of numbered items through a pool and looks at what each batch left behind. forEach
 * gives every item a number and the index of the worker running it, and returns once the whole
 * batch is done, so the tests read their results after it without further waiting. The cases cover
 * pools with and without helpers, the helpers' thread names, and two threads using one pool.
 */
#include "platform/WorkerPool.h"

#include "platform/ThreadName.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvane::platform {
namespace {

TEST(WorkerPool, EveryItemRunsOnceOnSomeWorkerBeforeTheBatchReturns) {
    for (const std::size_t helpers : {0u, 1u, 3u}) {
        WorkerPool pool(helpers, "Orvane.test");
        EXPECT_EQ(pool.workers(), helpers + 1);
        for (const std::size_t count : {1u, 2u, 7u, 500u}) {
            // One counter per item, so a skipped item shows as 0 and a repeated one as 2 or more.
            std::vector<std::atomic<int>> runs(count);
            std::atomic<bool> badWorker{false};
            pool.forEach(count, [&](std::size_t item, std::size_t worker) {
                runs[item] += 1;
                badWorker = badWorker || worker >= pool.workers();
            });
            // Counted after the return: nothing may still be running or be run later.
            for (std::size_t i = 0; i < count; ++i) {
                EXPECT_EQ(runs[i].load(), 1) << helpers << " helpers, item " << i << " of " << count;
            }
            EXPECT_FALSE(badWorker.load());
        }
    }
}

TEST(WorkerPool, HelpersTakePartAndCarryTheirName) {
    WorkerPool pool(2, "Orvane.test");
    std::mutex lock;
    std::set<std::size_t> workers;
    std::set<std::string> names;
    // Items that wait for each other a little, so that the helpers get some of them.
    for (int attempt = 0; attempt < 50 && workers.size() < 2; ++attempt) {
        pool.forEach(64, [&](std::size_t, std::size_t worker) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard guard(lock);
            workers.insert(worker);
            // With 2 helpers the worker indices are 0 to 2, and names are taken for 0 and 1 only,
            // the indices expected to be helpers.
            if (worker < 2) {
                names.insert(ThreadName::current());
            }
        });
    }
    // Only one of the three indices is not a helper's, so two different ones include at least one
    // helper and the set of names cannot be empty.
    EXPECT_GE(workers.size(), 2u);
    EXPECT_EQ(names, (std::set<std::string>{"Orvane.test"}));
}

TEST(WorkerPool, BatchesFromTwoThreadsTakeTurns) {
    WorkerPool pool(2, "Orvane.test");
    // Items under way for each caller. An item that finds the other caller's count above zero has
    // caught two batches running at once.
    std::atomic<int> running[2] = {0, 0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> total{0};
    auto caller = [&](int mine) {
        const int other = 1 - mine;
        for (int i = 0; i < 20; ++i) {
            pool.forEach(8, [&](std::size_t, std::size_t) {
                running[mine] += 1;
                overlapped = overlapped || running[other].load() != 0;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                total += 1;
                running[mine] -= 1;
            });
        }
    };
    std::thread a(caller, 0);
    std::thread b(caller, 1);
    a.join();
    b.join();
    EXPECT_EQ(total.load(), 2 * 20 * 8);
    EXPECT_FALSE(overlapped.load());
}

} // namespace
} // namespace orvane::platform
