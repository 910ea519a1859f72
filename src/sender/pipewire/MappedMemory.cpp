/*
 * Maps a byte range of a file at any offset, hiding the page alignment that mmap demands.
 */
#include "sender/pipewire/MappedMemory.h"

#include "platform/Error.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace orvane::sender::pipewire {

MappedMemory::MappedMemory(int fd, std::size_t offset, std::size_t size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds down to a page boundary and lengthens the mapping by the difference: with 4096-byte
    // pages, offset 5000 and size 1000 map 1904 bytes from 4096, and data_ starts 904 bytes in.
    const std::size_t start = offset / page * page;
    mappingSize_ = size + (offset - start);
    mapping_ = mmap(nullptr, mappingSize_, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw platform::Error(std::string("Cannot map a frame buffer: ") + std::strerror(errno));
    }
    data_ = static_cast<const std::uint8_t*>(mapping_) + (offset - start);
    size_ = size;
}

MappedMemory::~MappedMemory() {
    if (mapping_) {
        munmap(mapping_, mappingSize_);
    }
}

} // namespace orvane::sender::pipewire
