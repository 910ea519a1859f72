#include "HostPixelBuffer.h"

namespace orvane::tools {

HostPixelBuffer::HostPixelBuffer(int width, int height)
    : width_(width)
    , height_(height)
    // Zeroed so that no byte is ever read uninitialised, whatever a pattern draws.
    , pixels_(std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(width) *
                                               static_cast<std::size_t>(height) * 4)) {}

} // namespace orvane::tools
