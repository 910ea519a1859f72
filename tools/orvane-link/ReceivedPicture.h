#pragma once

#include "receiver/ReceivedFrame.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::tools {

// What a receiver was sent, as one picture: the rectangles of every received frame copied into
// a full-size B, G, R, X image, so that a person can look at what arrived. Any thread.
class ReceivedPicture {
public:
    // A new display size starts a black picture; the same size keeps it.
    void configure(int width, int height);
    // Copies the frame's rectangles (rows at their offsets in the frame's slot).
    void apply(const receiver::ReceivedFrame& frame);
    bool empty() const;
    // Writes the picture as a PNG file (through a temporary file beside it, so that a reader never
    // sees half of it). False when no frame arrived yet. Throws platform::Error when writing fails.
    bool writePng(const std::string& path) const;

private:
    mutable std::mutex mutex_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_;
    bool received_ = false;
};

} // namespace orvane::tools
