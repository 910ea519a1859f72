#pragma once

#include <string>
#include <string_view>

namespace orvane::tools {

// "WIDTHxHEIGHT" (or with ×) within the link's largest display.
struct DisplaySize {
    int width = 0;
    int height = 0;

    // Throws UsageError naming the option when the text is not a size from 1×1 to 16384×16384.
    static DisplaySize parse(std::string_view text, std::string_view option);
    std::string description() const;
    bool operator==(const DisplaySize&) const = default;
};

} // namespace orvane::tools
