/*
 * Checks the three stages of frame memory: address space reserved at full capacity, bytes
 * committed and charged to a shared budget, and pages resident once written. ReservedMemory takes
 * from the budget as commits grow and gives everything back when destroyed, so the tests compare
 * the budget's use with the committed size. The last test uses the budget alone, from several
 * threads at once.
 */
#include "receiver/ReservedMemory.h"

#include "receiver/FrameMemoryBudget.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::receiver {
namespace {

constexpr std::size_t MiB = 1u << 20;

// Pages of the range that are in memory now.
std::size_t residentPages(const std::uint8_t* start, std::size_t bytes) {
    // The start must lie on a page boundary, because mincore rejects other addresses. It fills one
    // byte per page, so the count is rounded up: with 4096-byte pages, 4097 bytes need two flags.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> flags((bytes + page - 1) / page);
    if (::mincore(const_cast<std::uint8_t*>(start), bytes, flags.data()) != 0) {
        // No real page count equals this value, so a failed query shows up as a mismatch in the
        // caller's check.
        return SIZE_MAX;
    }
    std::size_t count = 0;
    for (unsigned char flag : flags) {
        // Only the lowest bit tells whether the page is resident; the other bits are reserved.
        count += flag & 1;
    }
    return count;
}

TEST(ReservedMemory, NothingIsCommittedOrResidentUntilPayloadsNeedIt) {
    auto budget = std::make_shared<FrameMemoryBudget>(1024 * MiB);
    {
        ReservedMemory memory(256 * MiB, budget);
        EXPECT_EQ(memory.capacity(), 256 * MiB);
        EXPECT_EQ(memory.committed(), 0u);
        EXPECT_EQ(budget->used(), 0u);
        ASSERT_TRUE(memory.commit(256 * MiB));
        EXPECT_EQ(budget->used(), memory.committed());
        // Committed is not resident: only the pages written are.
        std::memset(memory.contents() + 100 * MiB, 0x5A, MiB);
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // One MiB was written from a page boundary, so with 4096-byte pages exactly 256 pages are
        // resident out of the 256 MiB committed.
        EXPECT_EQ(residentPages(memory.contents(), memory.capacity()), MiB / page);
        EXPECT_EQ(memory.contents()[100 * MiB + 12345], 0x5A);
    }
    EXPECT_EQ(budget->used(), 0u); // given back with the memory
}

TEST(ReservedMemory, CommitsGrowInStepsWithinTheCapacityAndTheBudget) {
    // Steps of a case run in order on the same memory, so each starts from the size the previous
    // one left. The commit value is the total wanted from the start, not an increment: asking for
    // 2 MiB when 4 MiB are committed changes nothing.
    struct Step {
        std::size_t commit;
        bool granted;
        std::size_t committedAfter;
    };
    struct Case {
        const char* name;
        std::size_t capacity;
        std::uint64_t budget;
        std::vector<Step> steps;
    };
    // Growth tries double the current size first. From 4 MiB, a need of 5 MiB would give 8 MiB,
    // but a 6 MiB capacity cuts that to 6, and a 5 MiB budget leaves just the 5 MiB needed.
    const Case cases[] = {
        {"doubles while it fits",
         16 * MiB,
         64 * MiB,
         {{MiB, true, MiB}, {MiB + 1, true, 2 * MiB}, {3 * MiB, true, 4 * MiB}, {2 * MiB, true, 4 * MiB}}},
        {"never past the capacity",
         6 * MiB,
         64 * MiB,
         {{4 * MiB, true, 4 * MiB}, {5 * MiB, true, 6 * MiB}, {6 * MiB + 1, false, 6 * MiB}}},
        {"the exact need when the double does not fit",
         16 * MiB,
         5 * MiB,
         {{2 * MiB, true, 2 * MiB},
          {3 * MiB, true, 4 * MiB},
          {5 * MiB, true, 5 * MiB},
          {5 * MiB + 1, false, 5 * MiB}}},
        {"refused past the budget, nothing changes",
         16 * MiB,
         3 * MiB,
         {{4 * MiB, false, 0}, {3 * MiB, true, 3 * MiB}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto budget = std::make_shared<FrameMemoryBudget>(c.budget);
        ReservedMemory memory(c.capacity, budget);
        for (const Step& step : c.steps) {
            EXPECT_EQ(memory.commit(step.commit), step.granted) << step.commit;
            EXPECT_EQ(memory.committed(), step.committedAfter) << step.commit;
            EXPECT_EQ(budget->used(), memory.committed());
            // After a refused first commit the size is 0, and subtracting 1 would wrap around to a
            // huge index.
            if (memory.committed() > 0) {
                memory.contents()[memory.committed() - 1] = 1; // writable to its last byte
            }
        }
    }
}

TEST(FrameMemoryBudget, TakesOnlyWhatFitsFromAnyThread) {
    FrameMemoryBudget budget(1000);
    EXPECT_FALSE(budget.take(1001));
    EXPECT_FALSE(budget.take(UINT64_MAX));
    std::vector<std::thread> takers;
    std::atomic<int> granted{0};
    for (int i = 0; i < 8; ++i) {
        takers.emplace_back([&] {
            for (int j = 0; j < 50; ++j) {
                granted += budget.take(5) ? 1 : 0;
            }
        });
    }
    for (std::thread& taker : takers) {
        taker.join();
    }
    // The threads make 8 × 50 = 400 attempts at 5 units each, and 1000 / 5 = 200 fit. Because 5
    // divides the limit evenly, the count is the same however the threads interleave.
    EXPECT_EQ(granted.load(), 200);
    EXPECT_EQ(budget.used(), 1000u);
    budget.give(1000);
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_GE(FrameMemoryBudget::machine()->limit(), FrameMemoryBudget::physicalMemory() / 4 - 1);
    EXPECT_GT(FrameMemoryBudget::machine()->limit(), 0u);
}

} // namespace
} // namespace orvane::receiver
