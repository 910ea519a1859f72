#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvane::bench {

// When each frame of one run was drawn, first received and first presented (host times, 0 for
// never), by frame number, in memory that the benchmark's processes share: a memfd made by the
// benchmark and inherited by the programs it starts.
class Stamps {
public:
    // Frame numbers are taken modulo this, as the drawn counter carries 16 bits.
    static constexpr std::size_t capacity = 65536;

    // Throws std::runtime_error.
    static std::unique_ptr<Stamps> create();
    static std::unique_ptr<Stamps> open(int fd);
    ~Stamps();
    Stamps(const Stamps&) = delete;
    Stamps& operator=(const Stamps&) = delete;

    // Not close-on-exec: the programs the benchmark starts find it under this number.
    int fd() const { return fd_; }
    void clear();

    void drawn(std::uint32_t frame, std::uint64_t time);
    // Only the first time counts.
    void received(std::uint32_t frame, std::uint64_t time);
    void presented(std::uint32_t frame, std::uint64_t time);

    std::uint64_t drawnAt(std::uint32_t frame) const;
    std::uint64_t receivedAt(std::uint32_t frame) const;
    std::uint64_t presentedAt(std::uint32_t frame) const;

private:
    struct Table {
        std::atomic<std::uint64_t> drawn[capacity];
        std::atomic<std::uint64_t> received[capacity];
        std::atomic<std::uint64_t> presented[capacity];
    };
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "shared between processes");

    Stamps(int fd, Table* table)
        : fd_(fd)
        , table_(table) {}

    int fd_;
    Table* table_;
};

} // namespace orvane::bench
