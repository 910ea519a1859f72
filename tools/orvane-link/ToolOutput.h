#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orvane::tools {

// The tool's standard output carries only its figures (one line each, flushed at once, so that
// a reading process sees every line when it is printed); notes and errors go to stderr.
class ToolOutput {
public:
    static void line(const std::string& text);
    static void json(const nlohmann::ordered_json& object);
    // "orvane-link: <text>" on stderr.
    static void note(const std::string& text);
    // The text alone on stderr, as errors are shown to users.
    static void error(const std::string& text);
};

} // namespace orvane::tools
