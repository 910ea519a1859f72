#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvane::receiver {

// Writable memory lent by a sink to the receiver for one frame. The sink creates and owns
// slots; identity matters (a sink recognises its own slots by address).
class FrameSlot {
public:
    FrameSlot(std::uint8_t* contents, std::size_t capacity, std::shared_ptr<void> owner)
        : contents_(contents)
        , capacity_(capacity)
        , owner_(std::move(owner)) {}

    std::uint8_t* contents() const { return contents_; }
    std::size_t capacity() const { return capacity_; }
    // Keeps the memory alive (a GPU buffer, a host allocation).
    const std::shared_ptr<void>& owner() const { return owner_; }

private:
    std::uint8_t* contents_;
    std::size_t capacity_;
    std::shared_ptr<void> owner_;
};

using FrameSlotRef = std::shared_ptr<FrameSlot>;

} // namespace orvane::receiver
