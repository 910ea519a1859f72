#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

// Text for a terminal or a line-oriented log: names from the network (services, peers) must not
// end a line early, forge another or drive the terminal.
class PrintableText {
public:
    // text with control characters (C0, DEL, C1), line and paragraph separators and
    // bidirectional overrides written as \uNNNN (as JSON writes them), and bytes that are not
    // UTF-8 as \xNN; everything else as it is.
    static std::string of(std::string_view text);
};

} // namespace orvane::platform
