/*
 * Holds a frame's mapping while its pixels are in use and gives the buffer back on destruction.
 */
#include "sender/pipewire/StreamBuffer.h"

#include "sender/pipewire/BufferReturns.h"
#include "sender/pipewire/MappedMemory.h"

namespace orvane::sender::pipewire {

// The address comes from memory_, declared before base_, because the parameter has already been
// moved from.
StreamBuffer::StreamBuffer(std::shared_ptr<const MappedMemory> memory, std::size_t offset, int width,
                           int height, std::size_t bytesPerRow, std::shared_ptr<BufferReturns> returns,
                           pw_buffer* buffer, std::uint64_t serial)
    : memory_(std::move(memory))
    , base_(memory_->data() + offset)
    , width_(width)
    , height_(height)
    , bytesPerRow_(bytesPerRow)
    , returns_(std::move(returns))
    , buffer_(buffer)
    , serial_(serial) {}

StreamBuffer::~StreamBuffer() {
    // Members outlive the destructor body, so the mapping is still held during this call.
    returns_->giveBack(buffer_, serial_);
}

} // namespace orvane::sender::pipewire
