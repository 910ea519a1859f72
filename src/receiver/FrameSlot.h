#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvane::receiver {

// Writable memory lent by a sink to the receiver for one frame. The sink creates and owns
// slots; identity matters (a sink recognises its own slots by address). `capacity` is what the
// slot can be made to hold (one full display); a sink may commit its memory only as payloads
// need it (FrameSink::commit), and may then move it.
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

    // For the sink that owns the slot: its memory moved (it grew). Only while the slot is its own
    // or lent for the commit that moves it, never while a frame in it is being drawn.
    void setMemory(std::uint8_t* contents, std::shared_ptr<void> owner) {
        contents_ = contents;
        owner_ = std::move(owner);
    }

private:
    std::uint8_t* contents_;
    std::size_t capacity_;
    std::shared_ptr<void> owner_;
};

using FrameSlotRef = std::shared_ptr<FrameSlot>;

} // namespace orvane::receiver
