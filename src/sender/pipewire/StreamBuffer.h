#pragma once

#include "sender/CapturedFrame.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct pw_buffer;

namespace orvane::sender::pipewire {

class BufferReturns;
class MappedMemory;

// One frame of a compositor's stream, as the capture hands it on: the pixels stay in the buffer the
// compositor wrote (no copy) and the buffer goes back to it when the last holder lets go of it.
class StreamBuffer : public PixelBuffer {
public:
    StreamBuffer(std::shared_ptr<const MappedMemory> memory, std::size_t offset, int width, int height,
                 std::size_t bytesPerRow, std::shared_ptr<BufferReturns> returns, pw_buffer* buffer,
                 std::uint64_t serial);
    ~StreamBuffer() override;
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    // The mapping stays for the buffer's life: nothing to lock.
    void lockForReading() override {}
    void unlockForReading() override {}
    const std::uint8_t* baseAddress() const override { return base_; }
    int width() const override { return width_; }
    int height() const override { return height_; }
    std::size_t bytesPerRow() const override { return bytesPerRow_; }

private:
    std::shared_ptr<const MappedMemory> memory_;
    const std::uint8_t* base_;
    int width_;
    int height_;
    std::size_t bytesPerRow_;
    std::shared_ptr<BufferReturns> returns_;
    pw_buffer* buffer_;
    std::uint64_t serial_;
};

} // namespace orvane::sender::pipewire
