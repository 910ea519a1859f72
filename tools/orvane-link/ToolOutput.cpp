/*
 * Passes text through printable before it reaches stdout or stderr, and flushes after each
 * message; json reaches stdout by way of line.
 */
#include "ToolOutput.h"

#include "platform/PrintableText.h"

#include <cstdio>

namespace orvane::tools {

std::string ToolOutput::printable(std::string_view text) {
    return platform::PrintableText::of(text);
}

void ToolOutput::line(const std::string& text) {
    // The newline is written separately, after escaping, since printable would escape it too.
    const std::string shown = printable(text);
    std::fputs(shown.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Indent -1 makes dump write the object without line breaks.
void ToolOutput::json(const nlohmann::ordered_json& object) {
    // JSON escapes control characters itself; bytes that are not UTF-8 become U+FFFD.
    line(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void ToolOutput::note(const std::string& text) {
    std::fprintf(stderr, "orvane-link: %s\n", printable(text).c_str());
    std::fflush(stderr);
}

void ToolOutput::error(const std::string& text) {
    std::fprintf(stderr, "%s\n", printable(text).c_str());
    std::fflush(stderr);
}

} // namespace orvane::tools
