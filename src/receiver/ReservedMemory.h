#pragma once

#include "receiver/FrameMemoryBudget.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvane::receiver {

// Host memory for one frame slot: address space for its whole capacity is reserved up front,
// and only a prefix of it is committed (made writable, counted by the system and taken from the
// budget) as payloads need it. The contents never move. The system hands out physical pages
// only as they are written, so what is resident follows what arrived.
class ReservedMemory {
public:
    // Throws platform::Error "Could not allocate display buffers" when the address space cannot
    // be had.
    ReservedMemory(std::size_t capacity, std::shared_ptr<FrameMemoryBudget> budget);
    ~ReservedMemory();
    ReservedMemory(const ReservedMemory&) = delete;
    ReservedMemory& operator=(const ReservedMemory&) = delete;

    std::uint8_t* contents() const { return contents_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t committed() const { return committed_; }

    // Makes at least the first `bytes` bytes (at most the capacity) writable. It grows in steps
    // (at least doubling) so that a slot filling up costs few system calls, but never takes more
    // than the budget allows when the exact need still fits. False, with nothing changed, when
    // the budget or the system refuses.
    bool commit(std::size_t bytes);

private:
    bool grow(std::size_t to);

    std::uint8_t* contents_ = nullptr;
    std::size_t reserved_ = 0; // page-rounded length of the mapping
    const std::size_t capacity_;
    std::size_t committed_ = 0;
    const std::shared_ptr<FrameMemoryBudget> budget_;
};

} // namespace orvane::receiver
