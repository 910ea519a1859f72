#pragma once

#include "measurement/ReceiverStats.h"
#include "receiver/FrameMemoryBudget.h"
#include "receiver/FrameSink.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::receiver {

// A frame sink in plain memory, for tests, tools and benchmarks: eight slots of
// width × height × 4 bytes, and every submitted frame is "presented" at once (its glass time
// is the submit time) and its slot returned to the pool. The slots' memory is reserved when they
// are made and committed as payloads need it, within the budget.
//
// For tests it can keep submitted frames instead (holdFrames), which keeps their slots busy
// exactly like a display that has not drawn yet, until presentHeld lets them go.
// Callbacks run on the thread that submits (the frame receiver's receive thread) or that
// calls presentHeld, never under the sink's lock.
class HostMemorySink : public FrameSink {
public:
    static constexpr std::size_t slotCount = 8;

    using PresentedCallback = std::function<void(std::uint64_t frameID, std::uint64_t glassTime)>;
    // Sees each frame while its slot still holds the pixels, just before the slot goes back.
    using FrameObserver = std::function<void(const ReceivedFrame& frame)>;

    // With stats, every presented frame counts as one draw and one presented frame. Without a
    // budget, the machine's.
    explicit HostMemorySink(std::shared_ptr<measurement::ReceiverStats> stats = nullptr,
                            std::shared_ptr<FrameMemoryBudget> budget = nullptr);

    // Makes the slots on the first call and for every new size; the same size keeps them.
    // Throws platform::Error for a size that is not positive or cannot be reserved.
    void configure(int width, int height) override;
    // Throws platform::Error "Could not allocate display buffers" beyond the budget.
    void commit(FrameSlot& slot, std::size_t used, std::size_t bytes) override;
    // Blocks while every slot is busy; null before configure and once shut down.
    FrameSlotRef acquireSlot() override;
    void submit(ReceivedFrame frame) override;
    void recycle(const std::vector<FrameSlotRef>& slots) override;

    // Wakes every waiting acquireSlot with null; final.
    void shutdown();

    void setOnPresented(PresentedCallback callback);
    void setFrameObserver(FrameObserver observer);

    // While true, submitted frames wait (their slots busy) instead of being presented.
    void holdFrames(bool hold);
    // Presents the oldest count held frames (all with no argument); returns how many it presented.
    std::size_t presentHeld(std::size_t count = SIZE_MAX);

    std::size_t freeSlots() const;
    std::size_t heldFrames() const;
    std::uint64_t presentedFrames() const;
    int width() const;
    int height() const;

private:
    void present(ReceivedFrame frame);
    void release(const FrameSlotRef& slot);

    const std::shared_ptr<measurement::ReceiverStats> stats_;
    const std::shared_ptr<FrameMemoryBudget> budget_;

    mutable std::mutex lock_;
    std::condition_variable available_;
    int width_ = 0;
    int height_ = 0;
    std::vector<FrameSlotRef> slots_; // the current size's slots
    std::vector<FrameSlotRef> free_;
    bool shuttingDown_ = false;
    bool holding_ = false;
    std::deque<ReceivedFrame> held_;
    std::uint64_t presented_ = 0;
    PresentedCallback onPresented_;
    FrameObserver observer_;
};

} // namespace orvane::receiver
