/*
 * Keeps per-frame times in a shared mapping that several processes update through lock-free
 * atomics. create() makes and sizes the memory, then open() maps it, as another process can do
 * with the inherited descriptor. Writers and readers pick a slot by frame number modulo capacity,
 * so frames 1 and 65537 share one.
 */
#include "Stamps.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace orvane::bench {

namespace {

// Stores the time only while the slot still holds 0; a later call fails the exchange and changes
// nothing.
void firstOnly(std::atomic<std::uint64_t>& slot, std::uint64_t time) {
    std::uint64_t none = 0;
    slot.compare_exchange_strong(none, time);
}

} // namespace

std::unique_ptr<Stamps> Stamps::create() {
    const int fd = ::memfd_create("orvane-bench-stamps", 0);
    // A new memfd is empty, and touching mapped pages beyond its end would raise SIGBUS.
    if (fd < 0 || ::ftruncate(fd, sizeof(Table)) != 0) {
        throw std::runtime_error(std::string("Could not make the shared stamps: ") + std::strerror(errno));
    }
    return open(fd);
}

// The returned object owns fd and closes it when destroyed.
std::unique_ptr<Stamps> Stamps::open(int fd) {
    void* memory = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        throw std::runtime_error(std::string("Could not map the shared stamps: ") + std::strerror(errno));
    }
    // A fresh memfd reads as zeros, which is every atomic's value 0.
    return std::unique_ptr<Stamps>(new Stamps(fd, static_cast<Table*>(memory)));
}

Stamps::~Stamps() {
    ::munmap(table_, sizeof(Table));
    ::close(fd_);
}

// Reopens the slots that keep their first time.
void Stamps::clear() {
    for (std::size_t i = 0; i < capacity; ++i) {
        table_->drawn[i].store(0);
        table_->received[i].store(0);
        table_->presented[i].store(0);
    }
}

void Stamps::drawn(std::uint32_t frame, std::uint64_t time) {
    table_->drawn[frame % capacity].store(time);
}

void Stamps::received(std::uint32_t frame, std::uint64_t time) {
    firstOnly(table_->received[frame % capacity], time);
}

void Stamps::presented(std::uint32_t frame, std::uint64_t time) {
    firstOnly(table_->presented[frame % capacity], time);
}

std::uint64_t Stamps::drawnAt(std::uint32_t frame) const {
    return table_->drawn[frame % capacity].load();
}

std::uint64_t Stamps::receivedAt(std::uint32_t frame) const {
    return table_->received[frame % capacity].load();
}

std::uint64_t Stamps::presentedAt(std::uint32_t frame) const {
    return table_->presented[frame % capacity].load();
}

} // namespace orvane::bench
