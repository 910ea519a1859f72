#pragma once

#include "receiver/ReceivedFrame.h"

#include <cstddef>
#include <vector>

namespace orvane::receiver {

// What the frame receiver needs of the consumer of its frames (the renderer, or host memory).
class FrameSink {
public:
    virtual ~FrameSink() = default;

    // Prepare for frames of this display size; throws platform::Error on failure. Afterwards
    // acquireSlot hands out slots of width × height × 4 bytes.
    virtual void configure(int width, int height) = 0;
    // Blocks until a slot is free; null only when the sink is shutting down.
    virtual FrameSlotRef acquireSlot() = 0;
    // The sink now owns the frame and returns its slot to the pool itself.
    virtual void submit(ReceivedFrame frame) = 0;
    // Slots that never became a frame; free again afterwards.
    virtual void recycle(const std::vector<FrameSlotRef>& slots) = 0;
    // Called before the receiver writes a payload: afterwards the slot's first `bytes` bytes
    // (never more than its capacity) are writable at its contents, and its first `used` bytes
    // (the frame's payloads so far) are as they were, even if the memory moved. Throws
    // platform::Error ("Could not allocate display buffers") when the memory cannot be had.
    // A sink that wraps another passes it on: the memory may not be there without it.
    virtual void commit(FrameSlot& slot, std::size_t used, std::size_t bytes) = 0;
};

} // namespace orvane::receiver
