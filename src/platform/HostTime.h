#pragma once

#include <cstdint>

namespace orvane::platform {

// The machine's monotonic clock in nanoseconds. Every capture, receipt, draw and glass
// time is read from here so that all of them can be compared on one machine.
class HostTime {
public:
    static std::uint64_t now();
};

} // namespace orvane::platform
