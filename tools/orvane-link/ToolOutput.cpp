/*
 * Writes results to stdout and messages to stderr, flushing after every call.
 */
#include "ToolOutput.h"

#include <cstdio>

namespace orvane::tools {

void ToolOutput::line(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ToolOutput::json(const nlohmann::ordered_json& object) {
    // dump() without an indent gives a single line and escapes newlines inside strings, so one
    // object stays one output line.
    line(object.dump());
}

void ToolOutput::note(const std::string& text) {
    std::fprintf(stderr, "orvane-link: %s\n", text.c_str());
    std::fflush(stderr);
}

void ToolOutput::error(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace orvane::tools
