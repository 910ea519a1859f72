#include "orvane-link/ToolOutput.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::tools {
namespace {

TEST(ToolOutputTest, ControlCharactersInNamesAreWrittenAsEscapes) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"Desk", "Desk"},
        {"Caf\xC3\xA9 \xE2\x9C\x93", "Caf\xC3\xA9 \xE2\x9C\x93"}, // UTF-8 stays
        {"Desk\nstatus connected", "Desk\\u000astatus connected"},
        {"a\rb\tc", "a\\u000db\\u0009c"},
        {"\x1b]0;title\x07\x1b[2J", "\\u001b]0;title\\u0007\\u001b[2J"},
        {std::string("nul\0byte", 8), "nul\\u0000byte"},
        {"del\x7f", "del\\u007f"},
        {"c1 \xC2\x9B"
         "31m",
         "c1 \\u009b31m"},
        {"line\xE2\x80\xA8sep", "line\\u2028sep"},
        {"bidi \xE2\x80\xAEtxt.exe", "bidi \\u202etxt.exe"},
        {"bad \xFF\xC3", "bad \\xff\\xc3"},
        {"overlong \xC0\xAF", "overlong \\xc0\\xaf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToolOutput::printable(c.text), c.shown) << c.shown;
        // A name must not be able to start a new line or a terminal sequence.
        EXPECT_EQ(ToolOutput::printable(c.text).find_first_of("\n\r\x1b"), std::string::npos);
    }
    // A JSON line stays JSON and means the same.
    const std::string name = "Desk\x7f\xC2\x85\xE2\x80\xA8";
    const auto line = ToolOutput::printable(nlohmann::ordered_json{{"name", name}}.dump());
    EXPECT_EQ(nlohmann::json::parse(line)["name"], name);
}

} // namespace
} // namespace orvane::tools
