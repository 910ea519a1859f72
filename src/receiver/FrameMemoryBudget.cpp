#include "receiver/FrameMemoryBudget.h"

#include <unistd.h>

namespace orvane::receiver {

std::uint64_t FrameMemoryBudget::physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

const std::shared_ptr<FrameMemoryBudget>& FrameMemoryBudget::machine() {
    // A quarter leaves the rest of the machine (and the sender on the other end of a loopback
    // test) room; one display of the largest size accepted (16384 × 16384, 1 GiB) fits it on
    // any machine with 4 GiB or more.
    static const auto budget = std::make_shared<FrameMemoryBudget>(physicalMemory() / 4);
    return budget;
}

bool FrameMemoryBudget::take(std::uint64_t bytes) {
    std::uint64_t used = used_.load(std::memory_order_relaxed);
    do {
        if (bytes > limit_ || used > limit_ - bytes) {
            return false;
        }
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

void FrameMemoryBudget::give(std::uint64_t bytes) {
    used_.fetch_sub(bytes, std::memory_order_relaxed);
}

} // namespace orvane::receiver
