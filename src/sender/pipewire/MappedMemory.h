#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::sender::pipewire {

// A read-only mapping of part of a shared-memory file, unmapped on destruction. Frames keep the
// mapping of their buffer so that their pixels stay readable even after PipeWire drops the buffer.
class MappedMemory {
public:
    // Throws platform::Error when the file cannot be mapped.
    MappedMemory(int fd, std::size_t offset, std::size_t size);
    ~MappedMemory();
    MappedMemory(const MappedMemory&) = delete;
    MappedMemory& operator=(const MappedMemory&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace orvane::sender::pipewire
