#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvane::receiver {

// How much memory the display buffers of every connection together may commit. Frame slots take
// from it as payloads need them and give back when they go, so that what a hello claims costs
// nothing until pixels arrive, and no sender can make the receiver commit more than the budget.
class FrameMemoryBudget {
public:
    explicit FrameMemoryBudget(std::uint64_t limit)
        : limit_(limit) {}

    // The process's budget: a quarter of the machine's physical memory.
    static const std::shared_ptr<FrameMemoryBudget>& machine();
    static std::uint64_t physicalMemory();

    // Takes bytes from the budget; false (and nothing taken) when they do not fit.
    bool take(std::uint64_t bytes);
    void give(std::uint64_t bytes);

    std::uint64_t limit() const { return limit_; }
    std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }

private:
    const std::uint64_t limit_;
    std::atomic<std::uint64_t> used_{0};
};

} // namespace orvane::receiver
