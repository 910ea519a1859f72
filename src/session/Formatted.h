#pragma once

#include <cstdio>
#include <string>

namespace orvane::session {

// A printf-formatted log or display line, cut at 511 bytes.
inline std::string formatted(const char* format, auto... values) {
    char line[512];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

} // namespace orvane::session
