#pragma once

#include "sender/DisplayPlatform.h"

#include <array>
#include <cstdint>

namespace orvane::sender::x11 {

// A 128-byte EDID 1.4 base block describing a virtual display: its vendor (the three-letter code
// packed in the vendor identifier), product, serial number, physical size, colour primaries,
// name and its preferred timing at the given pixel size and refresh rate.
class Edid {
public:
    static std::array<std::uint8_t, 128> build(const sender::VirtualDisplayDescriptor& descriptor,
                                               int pixelWidth, int pixelHeight, double refreshRate);
};

} // namespace orvane::sender::x11
