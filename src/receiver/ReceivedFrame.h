#pragma once

#include "receiver/FrameSlot.h"

#include <cstdint>
#include <vector>

namespace orvane::receiver {

// One rectangle of a received frame: its rows lie at offset in the slot, width × 4 bytes each.
struct ReceivedRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t offset = 0;
    bool operator==(const ReceivedRect&) const = default;
};

struct ReceivedFrame {
    std::uint64_t frameID = 0;
    std::vector<ReceivedRect> rects;
    FrameSlotRef slot;
    std::uint64_t receivedTime = 0; // receiver host time after the last payload byte
    std::uint64_t captureTime = 0;  // sender host time, unchanged
};

} // namespace orvane::receiver
