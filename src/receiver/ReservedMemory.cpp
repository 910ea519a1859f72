/*
 * Reserves address space with mmap, then opens it from the front with mprotect, charging each step
 * to the budget first. committed_ is both the writable length and the amount the destructor gives
 * back, so it changes only after budget and system have both agreed.
 */
#include "receiver/ReservedMemory.h"

#include "platform/Error.h"

#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>

namespace orvane::receiver {

namespace {

std::size_t pageSize() {
    static const auto size = static_cast<std::size_t>(std::max(::sysconf(_SC_PAGESIZE), 4096L));
    return size;
}

std::size_t roundUpToPage(std::size_t bytes) {
    const std::size_t page = pageSize();
    return bytes / page * page + (bytes % page != 0 ? page : 0);
}

} // namespace

ReservedMemory::ReservedMemory(std::size_t capacity, std::shared_ptr<FrameMemoryBudget> budget)
    : capacity_(capacity)
    , budget_(std::move(budget)) {
    // mmap rejects a length of zero, so an empty capacity still reserves one page.
    reserved_ = roundUpToPage(std::max<std::size_t>(capacity, 1));
    // No access and no reservation of swap: the system counts none of it until commit.
    void* mapping = ::mmap(nullptr, reserved_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        throw platform::Error("Could not allocate display buffers");
    }
    contents_ = static_cast<std::uint8_t*>(mapping);
}

ReservedMemory::~ReservedMemory() {
    ::munmap(contents_, reserved_);
    if (committed_ > 0) {
        budget_->give(committed_);
    }
}

bool ReservedMemory::commit(std::size_t bytes) {
    if (bytes <= committed_) {
        return true;
    }
    if (bytes > capacity_) {
        return false;
    }
    const std::size_t needed = roundUpToPage(bytes);
    // With 4096-byte pages, 8192 bytes committed and 9000 asked for, needed is 12288 and stepped
    // 16384 if the reservation is that long; should 16384 be refused, 12288 is tried.
    const std::size_t stepped = std::min(reserved_, std::max(needed, 2 * committed_));
    return grow(stepped) || (stepped > needed && grow(needed));
}

bool ReservedMemory::grow(std::size_t to) {
    const std::size_t added = to - committed_;
    if (!budget_->take(added)) {
        return false;
    }
    // mprotect needs a page-aligned start, which holds because committed_ is zero or a
    // page-rounded length.
    if (::mprotect(contents_ + committed_, added, PROT_READ | PROT_WRITE) != 0) {
        budget_->give(added);
        return false;
    }
    committed_ = to;
    return true;
}

} // namespace orvane::receiver
