/*
 * Checks how command-line text becomes typed values, without starting the tool. Options::parse
 * matches arguments against a list of declared options, and readers such as positiveSeconds then
 * check the text of a single option. HostPort::parse and DisplaySize::parse take such a text
 * together with the option's name. Rejected input is expected to throw UsageError, while an option
 * that was not given yields an empty optional. The tests are tables of cases, where an empty
 * expected value mostly means that the input must be refused.
 */
#include "orvane-link/Options.h"

#include "orvane-link/DisplaySize.h"
#include "orvane-link/HostPort.h"
#include "orvane-link/UsageError.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace orvane::tools {
namespace {

// Each entry holds the option's name, the placeholder for its value and a description. An empty
// placeholder marks a flag: "--json" stands alone, and "--json=yes" is refused below.
const std::vector<OptionInfo> optionList{
    {"--seconds", "S", "how long"},
    {"--json", "", "JSON lines"},
    {"--size", "WxH", "display size"},
};

TEST(OptionsTest, AcceptsWhatTheSpecsDeclare) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> seconds;
        bool json;
    };
    // A value may follow as the next argument or after an equals sign, and both forms must give
    // the same text.
    const Case cases[] = {
        {{}, std::nullopt, false},
        {{"--json"}, std::nullopt, true},
        {{"--seconds", "2.5"}, "2.5", false},
        {{"--seconds=3", "--json"}, "3", true},
        {{"--seconds", "1", "--seconds", "4"}, "4", false}, // the last one counts
    };
    for (const Case& c : cases) {
        const Options options = Options::parse(c.arguments, optionList);
        EXPECT_EQ(options.value("--seconds"), c.seconds);
        EXPECT_EQ(options.has("--json"), c.json);
        // "--size" is declared but appears in none of the cases, so it must be reported as absent
        // and valueOr must return its fallback.
        EXPECT_FALSE(options.has("--size"));
        EXPECT_EQ(options.valueOr("--size", "1x1"), "1x1");
    }
}

TEST(OptionsTest, RejectsMalformedArguments) {
    // Covers undeclared names, a missing or empty value, a value given to a flag, and arguments
    // that belong to no option. No case may be empty, since the failure message reads
    // arguments[0].
    const std::vector<std::vector<std::string>> cases{
        {"--unknown"}, {"--seconds"}, {"--seconds="}, {"--json=yes"},
        {"stray"},     {"-j"},        {"--"},         {"--json", "extra"},
    };
    for (const auto& arguments : cases) {
        EXPECT_THROW(Options::parse(arguments, optionList), UsageError) << arguments[0];
    }
}

TEST(OptionsTest, TypedReadersCheckTheirValues) {
    const std::vector<OptionInfo> numbers{{"--seconds", "S", ""}, {"--fps", "N", ""}};
    struct Case {
        std::string seconds;
        std::optional<double> expected; // none: rejected
    };
    // A week is 7 * 24 * 3600 = 604800 s, and the limit itself is accepted. In milliseconds that
    // is 604800000, which fits a signed 32-bit number (at most 2147483647); 2200000 s would be
    // 2200000000 and would not.
    const Case secondsCases[] = {{"2", 2.0},
                                 {"0.25", 0.25},
                                 {"0", std::nullopt},
                                 {"-1", std::nullopt},
                                 {"abc", std::nullopt},
                                 {"2s", std::nullopt},
                                 {"inf", std::nullopt},
                                 {"nan", std::nullopt},
                                 // A timer counts milliseconds in 32 bits: at most a week.
                                 {"604800", 604800.0},
                                 {"604800.5", std::nullopt},
                                 {"2200000", std::nullopt},
                                 {"1e16", std::nullopt}};
    for (const Case& c : secondsCases) {
        // Parsing stays outside EXPECT_THROW because it takes the value as plain text, even "-1"
        // with its leading dash. The reader is what must refuse it.
        const Options options = Options::parse(std::vector<std::string>{"--seconds", c.seconds}, numbers);
        if (c.expected) {
            EXPECT_DOUBLE_EQ(*options.positiveSeconds("--seconds"), *c.expected) << c.seconds;
        } else {
            EXPECT_THROW(options.positiveSeconds("--seconds"), UsageError) << c.seconds;
        }
    }
    struct IntCase {
        std::string fps;
        std::optional<int> expected;
    };
    // The upper limit is the 1000 passed to positiveInteger and is inclusive: 1000 passes, 1001
    // does not. A fraction is refused rather than rounded.
    const IntCase fpsCases[] = {{"120", 120},        {"1", 1},
                                {"1000", 1000},      {"1001", std::nullopt},
                                {"0", std::nullopt}, {"12.5", std::nullopt},
                                {"-5", std::nullopt}};
    for (const IntCase& c : fpsCases) {
        const Options options = Options::parse(std::vector<std::string>{"--fps", c.fps}, numbers);
        if (c.expected) {
            EXPECT_EQ(options.positiveInteger("--fps", 1000), c.expected) << c.fps;
        } else {
            EXPECT_THROW(options.positiveInteger("--fps", 1000), UsageError) << c.fps;
        }
    }
    // An absent option is no error, so the caller can choose a default.
    EXPECT_EQ(Options().positiveSeconds("--seconds"), std::nullopt);
    // Written out with try and catch because EXPECT_THROW would not let the message be compared.
    // ADD_FAILURE catches the case where nothing is thrown.
    try {
        (void)Options::parse(std::vector<std::string>{"--seconds", "1e16"}, numbers)
            .positiveSeconds("--seconds");
        ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
        // The message quotes the value as it was typed, "1e16", not as a converted number.
        EXPECT_STREQ(error.what(), "Option --seconds takes at most 604800 seconds (a week), not \"1e16\"");
    }
}

TEST(OptionsTest, DescribeListsEveryOption) {
    const std::string text = describeOptions(optionList);
    EXPECT_NE(text.find("--seconds S"), std::string::npos);
    EXPECT_NE(text.find("--json"), std::string::npos);
    EXPECT_NE(text.find("display size"), std::string::npos);
}

TEST(HostPortTest, ParsesHostsAndPorts) {
    struct Case {
        std::string text;
        bool allowZero;
        std::optional<HostPort> expected;
    };
    // An IPv6 host needs brackets, since its own colons would make the port ambiguous: "::1:47520"
    // is refused, "[::1]:47520" is not. Port 0 passes only with allowZero, and 65536 is one above
    // the highest port.
    const Case cases[] = {
        {"127.0.0.1:47520", false, HostPort{"127.0.0.1", 47520}},
        {"localhost:1", false, HostPort{"localhost", 1}},
        {"[::1]:47520", false, HostPort{"::1", 47520}},
        {"[fe80::1%eth0]:9", false, HostPort{"fe80::1%eth0", 9}},
        {"127.0.0.1:0", true, HostPort{"127.0.0.1", 0}},
        {"127.0.0.1:0", false, std::nullopt},
        {"127.0.0.1:65536", false, std::nullopt},
        {"127.0.0.1", false, std::nullopt},
        {":47520", false, std::nullopt},
        {"host:", false, std::nullopt},
        {"::1:47520", false, std::nullopt},
        {"[::1:47520", false, std::nullopt},
        {"host:12ab", false, std::nullopt},
        {"host:-1", false, std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.expected) {
            const HostPort parsed = HostPort::parse(c.text, "--connect", c.allowZero);
            // The brackets are not part of the host: "[::1]:47520" gives "::1".
            EXPECT_EQ(parsed.host, c.expected->host) << c.text;
            EXPECT_EQ(parsed.port, c.expected->port) << c.text;
        } else {
            EXPECT_THROW(HostPort::parse(c.text, "--connect", c.allowZero), UsageError) << c.text;
        }
    }
    // The reverse of parsing: an IPv6 host gets its brackets back, an IPv4 one is written without
    // them.
    EXPECT_EQ((HostPort{"::1", 5}).description(), "[::1]:5");
    EXPECT_EQ((HostPort{"10.0.0.2", 47520}).description(), "10.0.0.2:47520");
}

TEST(DisplaySizeTest, ParsesSizesWithinTheLinksLimits) {
    struct Case {
        std::string text;
        std::optional<DisplaySize> expected;
    };
    const Case cases[] = {
        {"1920x1080", DisplaySize{1920, 1080}},
        {"3456\u00d72234", DisplaySize{3456, 2234}},
        {"1x1", DisplaySize{1, 1}},
        {"16384x16384", DisplaySize{16384, 16384}},
        {"16385x10", std::nullopt},
        {"0x10", std::nullopt},
        {"10x0", std::nullopt},
        {"-5x10", std::nullopt},
        {"10", std::nullopt},
        {"10x", std::nullopt},
        {"x10", std::nullopt},
        {"10x10x10", std::nullopt},
        {"axb", std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.expected) {
            EXPECT_EQ(DisplaySize::parse(c.text, "--size"), *c.expected) << c.text;
        } else {
            EXPECT_THROW(DisplaySize::parse(c.text, "--size"), UsageError) << c.text;
        }
    }
}

} // namespace
} // namespace orvane::tools
