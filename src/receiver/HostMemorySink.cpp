/*
 * Lends frame slots from a fixed pool and takes them back. A slot goes from the free list through
 * acquireSlot to the receiver, gets its memory through commit, and comes back through recycle or,
 * once its frame has been presented, through present; both end in release. One mutex guards the
 * pool, the held frames, the callbacks and the flags, and a condition variable wakes waiting
 * receivers when a slot returns, the size changes or the sink shuts down.
 */
#include "receiver/HostMemorySink.h"

#include "platform/Error.h"
#include "platform/HostTime.h"
#include "receiver/ReservedMemory.h"

#include <algorithm>
#include <string>

namespace orvane::receiver {

HostMemorySink::HostMemorySink(std::shared_ptr<measurement::ReceiverStats> stats,
                               std::shared_ptr<FrameMemoryBudget> budget)
    : stats_(std::move(stats))
    , budget_(budget ? std::move(budget) : FrameMemoryBudget::machine()) {}

void HostMemorySink::configure(int width, int height) {
    if (width <= 0 || height <= 0) {
        throw platform::Error("Display size " + std::to_string(width) + "×" + std::to_string(height) +
                              " is not valid");
    }
    {
        std::lock_guard guard(lock_);
        if (width == width_ && height == height_ && !slots_.empty()) {
            return;
        }
    }
    // Widening before the multiplication keeps large sizes from overflowing int; 1920 × 1080 gives
    // 8,294,400 bytes a slot.
    const std::size_t capacity = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // Built outside the lock and installed only when complete, so a reservation that throws leaves
    // the old size and slots in place.
    std::vector<FrameSlotRef> slots;
    for (std::size_t i = 0; i < slotCount; ++i) {
        // Only reserved: the receiver commits what each frame's payloads need.
        auto memory = std::make_shared<ReservedMemory>(capacity, budget_);
        slots.push_back(std::make_shared<FrameSlot>(memory->contents(), capacity, memory));
    }
    {
        std::lock_guard guard(lock_);
        width_ = width;
        height_ = height;
        slots_ = slots;
        free_ = std::move(slots);
    }
    available_.notify_all();
}

// The cast relies on configure having made the slot, because its owner is then a ReservedMemory; a
// slot of another sink must not be passed here.
void HostMemorySink::commit(FrameSlot& slot, std::size_t, std::size_t bytes) {
    // The slot's memory never moves, so what the frame holds so far stays where it is.
    auto* memory = static_cast<ReservedMemory*>(slot.owner().get());
    if (memory == nullptr || !memory->commit(bytes)) {
        throw platform::Error("Could not allocate display buffers");
    }
}

FrameSlotRef HostMemorySink::acquireSlot() {
    std::unique_lock lock(lock_);
    available_.wait(lock, [this] { return shuttingDown_ || slots_.empty() || !free_.empty(); });
    if (shuttingDown_ || free_.empty()) {
        return nullptr;
    }
    // Taking from the back reuses the slot released last; when the pages it already has committed
    // cover the next frame, commit returns at once.
    FrameSlotRef slot = std::move(free_.back());
    free_.pop_back();
    return slot;
}

void HostMemorySink::submit(ReceivedFrame frame) {
    {
        std::lock_guard guard(lock_);
        if (holding_) {
            held_.push_back(std::move(frame));
            return;
        }
    }
    present(std::move(frame));
}

void HostMemorySink::recycle(const std::vector<FrameSlotRef>& slots) {
    for (const FrameSlotRef& slot : slots) {
        release(slot);
    }
}

void HostMemorySink::shutdown() {
    {
        std::lock_guard guard(lock_);
        shuttingDown_ = true;
    }
    available_.notify_all();
}

void HostMemorySink::setOnPresented(PresentedCallback callback) {
    std::lock_guard guard(lock_);
    onPresented_ = std::move(callback);
}

void HostMemorySink::setFrameObserver(FrameObserver observer) {
    std::lock_guard guard(lock_);
    observer_ = std::move(observer);
}

// Turning the hold off presents nothing by itself: frames already in held_ keep their slots until
// presentHeld takes them.
void HostMemorySink::holdFrames(bool hold) {
    std::lock_guard guard(lock_);
    holding_ = hold;
}

std::size_t HostMemorySink::presentHeld(std::size_t count) {
    std::size_t presented = 0;
    while (presented < count) {
        ReceivedFrame frame;
        {
            // The lock covers one pop at a time, since present locks the same non-recursive mutex.
            std::lock_guard guard(lock_);
            if (held_.empty()) {
                break;
            }
            frame = std::move(held_.front());
            held_.pop_front();
        }
        present(std::move(frame));
        ++presented;
    }
    return presented;
}

std::size_t HostMemorySink::freeSlots() const {
    std::lock_guard guard(lock_);
    return free_.size();
}

std::size_t HostMemorySink::heldFrames() const {
    std::lock_guard guard(lock_);
    return held_.size();
}

std::uint64_t HostMemorySink::presentedFrames() const {
    std::lock_guard guard(lock_);
    return presented_;
}

int HostMemorySink::width() const {
    std::lock_guard guard(lock_);
    return width_;
}

int HostMemorySink::height() const {
    std::lock_guard guard(lock_);
    return height_;
}

void HostMemorySink::present(ReceivedFrame frame) {
    const std::uint64_t glassTime = platform::HostTime::now();
    PresentedCallback onPresented;
    FrameObserver observer;
    {
        // Copies taken under the lock let the callbacks run without it, so they may call back into
        // the sink, and a setter called meanwhile cannot destroy a function that is running.
        std::lock_guard guard(lock_);
        onPresented = onPresented_;
        observer = observer_;
        presented_ += 1;
    }
    if (stats_) {
        const std::uint64_t received[] = {frame.receivedTime};
        stats_->recordDraw(received, glassTime);
        stats_->recordPresented(frame.receivedTime, glassTime);
    }
    if (observer) {
        observer(frame);
    }
    // The slot is back in the pool before onPresented runs, so that callback can already acquire
    // it again.
    release(frame.slot);
    frame.slot.reset();
    if (onPresented) {
        onPresented(frame.frameID, glassTime);
    }
}

void HostMemorySink::release(const FrameSlotRef& slot) {
    if (!slot) {
        return;
    }
    {
        std::lock_guard guard(lock_);
        // Slots of an earlier size are dropped; a slot already free is not added twice.
        if (std::find(slots_.begin(), slots_.end(), slot) == slots_.end() ||
            std::find(free_.begin(), free_.end(), slot) != free_.end()) {
            return;
        }
        free_.push_back(slot);
    }
    // One returned slot can serve one waiter, so a single wake-up is enough; configure and
    // shutdown change things for all waiters and wake them all.
    available_.notify_one();
}

} // namespace orvane::receiver
