/*
 * Drives HostMemorySink through its public calls: configure builds a pool of eight slots,
 * acquireSlot lends one, commit precedes writing to it, and recycle or a presented frame brings it
 * back. A frame passed to submit goes to the observer, then to the presented callback, with its
 * slot returned in between. Holding frames puts a queue before that path. The blocking cases run
 * acquireSlot on a second thread, because an empty pool makes it wait until a slot returns or
 * shutdown is called.
 */
#include "receiver/HostMemorySink.h"

#include "platform/Error.h"
#include "platform/HostTime.h"

#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace orvane::receiver {
namespace {

using namespace std::chrono_literals;

// Call this only while the whole pool is free: with one slot still lent, the last acquireSlot
// would block the test for good.
std::vector<FrameSlotRef> acquireAll(HostMemorySink& sink) {
    std::vector<FrameSlotRef> slots;
    for (std::size_t i = 0; i < HostMemorySink::slotCount; ++i) {
        slots.push_back(sink.acquireSlot());
    }
    return slots;
}

TEST(HostMemorySink, NoSlotsBeforeConfigure) {
    HostMemorySink sink;
    EXPECT_EQ(sink.acquireSlot(), nullptr);
}

TEST(HostMemorySink, RejectsSizesThatAreNotPositive) {
    HostMemorySink sink;
    EXPECT_THROW(sink.configure(0, 10), platform::Error);
    EXPECT_THROW(sink.configure(10, -1), platform::Error);
    // A refused configure leaves the sink as if never configured, so this returns null at once
    // instead of waiting.
    EXPECT_EQ(sink.acquireSlot(), nullptr);
}

TEST(HostMemorySink, EightDistinctSlotsOfOneFullDisplay) {
    HostMemorySink sink;
    sink.configure(5, 3);
    EXPECT_EQ(sink.freeSlots(), 8u);
    const auto slots = acquireAll(sink);
    std::set<std::uint8_t*> memory;
    for (const auto& slot : slots) {
        ASSERT_NE(slot, nullptr);
        // Four bytes per pixel: 5 × 3 × 4 = 60 bytes.
        EXPECT_EQ(slot->capacity(), 5u * 3u * 4u);
        sink.commit(*slot, 0, slot->capacity());
        std::memset(slot->contents(), 0xAB, slot->capacity()); // writable to the last byte
        memory.insert(slot->contents());
    }
    EXPECT_EQ(memory.size(), 8u);
    EXPECT_EQ(sink.freeSlots(), 0u);
}

// The largest display the wire allows costs nothing until payloads arrive, and its slots never
// take more than the budget: "Could not allocate display buffers".
TEST(HostMemorySink, SlotsOfTheLargestDisplayAreReservedAndCommittedWithinTheBudget) {
    // One slot of this display is 16384 × 16384 × 4 bytes = 1 GiB, sixteen times this 64 MiB
    // budget, so configure can succeed only by charging nothing yet.
    auto budget = std::make_shared<FrameMemoryBudget>(64u << 20);
    HostMemorySink sink(nullptr, budget);
    sink.configure(16384, 16384);
    EXPECT_EQ(budget->used(), 0u);
    FrameSlotRef slot = sink.acquireSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->capacity(), 16384ull * 16384 * 4);
    sink.commit(*slot, 0, 16384 * 4);
    slot->contents()[16384 * 4 - 1] = 7;
    // A lower bound, since a commit may take more than was asked for.
    EXPECT_GE(budget->used(), 16384u * 4);
    try {
        sink.commit(*slot, 16384 * 4, 128u << 20);
        FAIL() << "committed past the budget";
    } catch (const platform::Error& error) {
        EXPECT_STREQ(error.what(), "Could not allocate display buffers");
    }
    // A refused commit must leave the bytes committed earlier readable and unchanged.
    EXPECT_EQ(slot->contents()[16384 * 4 - 1], 7);
    sink.recycle({slot});
    // The test's own reference has to go too: a lent slot keeps its memory alive, and the budget
    // would not return to 0 below.
    slot.reset();
    sink.configure(8, 8);
    EXPECT_EQ(budget->used(), 0u); // the old size's slots went, and their memory with them
}

TEST(HostMemorySink, AcquireWaitsForARecycledSlot) {
    HostMemorySink sink;
    sink.configure(2, 2);
    auto slots = acquireAll(sink);
    auto waiting = std::async(std::launch::async, [&] { return sink.acquireSlot(); });
    // The timeout is the evidence that the call blocks. A slow machine can only make this check
    // pass more easily, not fail it.
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    // This is the only free slot, so the waiter must receive exactly this one.
    sink.recycle({slots[3]});
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), slots[3]);
}

TEST(HostMemorySink, ShutdownWakesWaitersWithNoSlot) {
    HostMemorySink sink;
    sink.configure(2, 2);
    auto slots = acquireAll(sink);
    auto waiting = std::async(std::launch::async, [&] { return sink.acquireSlot(); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    sink.shutdown();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), nullptr);
    // Shutdown is final: a slot given back afterwards does not make acquireSlot lend again.
    sink.recycle({slots[0]});
    EXPECT_EQ(sink.acquireSlot(), nullptr);
}

TEST(HostMemorySink, SameSizeKeepsSlotsNewSizeReplacesThem) {
    HostMemorySink sink;
    sink.configure(4, 4);
    FrameSlotRef first = sink.acquireSlot();
    sink.recycle({first});
    sink.configure(4, 4);
    // Seven other slots are free here, so this also relies on the slot just recycled being the
    // next one lent.
    EXPECT_EQ(sink.acquireSlot(), first); // the pool is the same

    // Both sizes need 64 bytes (4 × 4 × 4 and 8 × 2 × 4), so the pool is replaced because the
    // dimensions differ, not the capacity.
    sink.configure(8, 2);
    EXPECT_EQ(sink.freeSlots(), 8u);
    sink.recycle({first}); // a slot of the old size is not taken back
    EXPECT_EQ(sink.freeSlots(), 8u);
    sink.commit(*first, 0, first->capacity());
    std::memset(first->contents(), 1, first->capacity()); // but its memory stays valid while lent
    FrameSlotRef fresh = sink.acquireSlot();
    EXPECT_EQ(fresh->capacity(), 8u * 2u * 4u);
    EXPECT_NE(fresh, first);
}

TEST(HostMemorySink, RecyclingTwiceDoesNotGrowThePool) {
    HostMemorySink sink;
    sink.configure(2, 2);
    FrameSlotRef slot = sink.acquireSlot();
    // Duplicates are ignored within one call and across calls: seven free slots plus this one make
    // 8, not 10.
    sink.recycle({slot, slot});
    sink.recycle({slot});
    EXPECT_EQ(sink.freeSlots(), 8u);
}

TEST(HostMemorySink, SubmitPresentsAtOnceAndReturnsTheSlot) {
    auto stats = std::make_shared<measurement::ReceiverStats>();
    HostMemorySink sink(stats);
    sink.configure(2, 1);

    std::vector<std::uint8_t> seenPixels;
    std::size_t freeWhileObserved = 0;
    // The callbacks write plain locals without a lock, and these are read right after submit, so
    // submit has to run them before it returns. Both also call freeSlots, so submit must not hold
    // a non-recursive lock that freeSlots takes.
    sink.setFrameObserver([&](const ReceivedFrame& frame) {
        seenPixels.assign(frame.slot->contents(), frame.slot->contents() + 8);
        freeWhileObserved = sink.freeSlots();
    });
    std::uint64_t presentedID = 0;
    std::uint64_t glass = 0;
    std::size_t freeWhenPresented = 0;
    sink.setOnPresented([&](std::uint64_t id, std::uint64_t glassTime) {
        presentedID = id;
        glass = glassTime;
        freeWhenPresented = sink.freeSlots();
    });

    ReceivedFrame frame;
    frame.frameID = 42;
    frame.slot = sink.acquireSlot();
    sink.commit(*frame.slot, 0, 8);
    for (std::uint8_t i = 0; i < 8; ++i) {
        frame.slot->contents()[i] = static_cast<std::uint8_t>(10 + i);
    }
    // The rectangle covers 2 × 1 pixels, which matches the 8 bytes committed and filled above.
    frame.rects = {{0, 0, 2, 1, 0}};
    const std::uint64_t before = platform::HostTime::now();
    frame.receivedTime = before;
    sink.submit(std::move(frame));
    const std::uint64_t after = platform::HostTime::now();

    EXPECT_EQ(seenPixels, (std::vector<std::uint8_t>{10, 11, 12, 13, 14, 15, 16, 17}));
    EXPECT_EQ(freeWhileObserved, 7u); // still lent while observed
    EXPECT_EQ(presentedID, 42u);
    EXPECT_GE(glass, before);
    EXPECT_LE(glass, after);
    // The slot is already back when the callback runs, so a callback may count on the full pool of
    // 8.
    EXPECT_EQ(freeWhenPresented, 8u);
    EXPECT_EQ(sink.presentedFrames(), 1u);

    const measurement::ReceiverSnapshot s = stats->snapshot();
    EXPECT_EQ(s.draws, 1);
    EXPECT_EQ(s.presentedFrames, 1);
    EXPECT_GE(s.presentDelayP50, 0);
}

TEST(HostMemorySink, HeldFramesKeepTheirSlotsUntilPresented) {
    HostMemorySink sink;
    sink.configure(2, 2);
    std::vector<std::uint64_t> presented;
    sink.setOnPresented([&](std::uint64_t id, std::uint64_t) { presented.push_back(id); });
    // Holding has to start before the first submit, or that frame would be presented at once.
    sink.holdFrames(true);
    for (std::uint64_t id = 1; id <= 3; ++id) {
        ReceivedFrame frame;
        frame.frameID = id;
        frame.slot = sink.acquireSlot();
        sink.submit(std::move(frame));
    }
    EXPECT_EQ(sink.heldFrames(), 3u);
    // Each held frame keeps its slot: 8 − 3 = 5. Presenting two of them below brings this to 7.
    EXPECT_EQ(sink.freeSlots(), 5u);
    EXPECT_TRUE(presented.empty());

    EXPECT_EQ(sink.presentHeld(2), 2u);
    EXPECT_EQ(presented, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(sink.freeSlots(), 7u);
    // Without an argument everything still held is presented, here one frame; with nothing held
    // the result is 0.
    EXPECT_EQ(sink.presentHeld(), 1u);
    EXPECT_EQ(sink.presentHeld(), 0u);
    EXPECT_EQ(presented, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(sink.freeSlots(), 8u);
}

} // namespace
} // namespace orvane::receiver
