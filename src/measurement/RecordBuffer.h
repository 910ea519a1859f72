#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>

namespace orvane::measurement {

// Fixed room for records appended by exactly one writer thread and read by others without a
// lock: a record is stored in slot count and only then is count raised (release), so a reader
// that loads count (acquire) sees complete records. A full buffer drops further records.
template <typename T> class RecordBuffer {
public:
    static constexpr std::size_t defaultCapacity = 4096;

    explicit RecordBuffer(std::size_t capacity = defaultCapacity)
        : storage_(std::make_unique<T[]>(capacity))
        , capacity_(capacity) {}

    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;

    std::size_t capacity() const { return capacity_; }
    std::size_t count() const { return count_.load(std::memory_order_acquire); }
    bool full() const { return count() >= capacity_; }

    // Writer thread only. False when the buffer is full.
    bool append(const T& record) {
        const std::size_t n = count_.load(std::memory_order_relaxed);
        if (n >= capacity_) {
            return false;
        }
        storage_[n] = record;
        count_.store(n + 1, std::memory_order_release);
        return true;
    }

    // Forgets every record; the slots are reused by the next appends.
    void reset() { count_.store(0, std::memory_order_release); }

    // The records counted so far.
    std::span<const T> records() const { return {storage_.get(), count()}; }

private:
    std::unique_ptr<T[]> storage_;
    std::size_t capacity_;
    std::atomic<std::size_t> count_{0};
};

} // namespace orvane::measurement
