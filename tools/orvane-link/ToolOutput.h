#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvane::tools {

// The tool's standard output carries only its figures (one line each, flushed at once, so that
// a reading process sees every line when it is printed); notes and errors go to stderr. Texts
// carry names from the network (services, peers): control characters in them are written as
// escapes, so that no name can end a line early, forge another or drive the terminal.
class ToolOutput {
public:
    // text with control characters (C0, DEL, C1), line and paragraph separators, bidirectional
    // overrides written as \uNNNN (as JSON writes them), and bytes that are not UTF-8 as \xNN.
    static std::string printable(std::string_view text);
    static void line(const std::string& text);
    static void json(const nlohmann::ordered_json& object);
    // "orvane-link: <text>" on stderr.
    static void note(const std::string& text);
    // The text alone on stderr, as errors are shown to users.
    static void error(const std::string& text);
};

} // namespace orvane::tools
