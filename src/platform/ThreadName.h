#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

// Names the calling thread so that it shows in debuggers, top -H and crash reports.
// Linux allows 15 bytes; longer names are cut there.
class ThreadName {
public:
    static void setCurrent(std::string_view name);
    static std::string current();
};

} // namespace orvane::platform
