/*
 * Feeds argument lists to the static functions of ProgramOptions and compares the fields,
 * exception texts and help text that come back. The tables run row by row under SCOPED_TRACE, so a
 * failure names its row and the remaining rows still run. A refusal is expected as
 * std::invalid_argument, its exact wording pinned for parse. parse is tested on lists without Qt's
 * own options, whereas checkLongOptions and answersAtOnce must also cope with lists that still
 * hold them. One test switches to a decimal-comma locale and needs its folder on disk meanwhile.
 */
#include "program/ProgramOptions.h"

#include "fakes/CommaLocale.h"
#include "fakes/TestFiles.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::program {
namespace {

using Arguments = std::vector<std::string>;

// Each row states all six results, so an option that also set another one's field would fail here.
TEST(ProgramOptions, ReadsEveryOption) {
    struct Case {
        const char* name;
        Arguments arguments;
        bool loopback;
        // Empty when no time was given, which differs from a time of 0.
        std::optional<double> quitAfter;
        bool printStatistics;
        bool logToStderr;
        bool help;
        bool version;
    } cases[] = {
        {"none", {}, false, std::nullopt, false, false, false, false},
        {"the loopback test", {"--loopback-test"}, true, std::nullopt, false, false, false, false},
        {"a quit time", {"--quit-after", "5"}, false, 5.0, false, false, false, false},
        {"a fraction with =", {"--quit-after=0.5"}, false, 0.5, false, false, false, false},
        {"a week, the longest", {"--quit-after", "604800"}, false, 604800.0, false, false, false, false},
        {"all of them",
         {"--print-statistics", "--loopback-test", "--log-stderr", "--quit-after", "12"},
         true,
         12.0,
         true,
         true,
         false,
         false},
        {"help", {"--help"}, false, std::nullopt, false, false, true, false},
        {"short help", {"-h"}, false, std::nullopt, false, false, true, false},
        {"version", {"--version"}, false, std::nullopt, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto options = ProgramOptions::parse(c.arguments);
        EXPECT_EQ(options.loopbackTest, c.loopback);
        // Exact comparison is fine for these doubles: 0.5 and the whole numbers have exact binary
        // forms.
        EXPECT_EQ(options.quitAfter, c.quitAfter);
        EXPECT_EQ(options.printStatistics, c.printStatistics);
        EXPECT_EQ(options.logToStderr, c.logToStderr);
        EXPECT_EQ(options.help, c.help);
        EXPECT_EQ(options.version, c.version);
    }
}

// The limit is inclusive: 604800 (7 × 24 × 3600) passes in the table above, 604800.5 is refused
// here. As milliseconds, 2200000 seconds would be 2200000000, more than the 2147483647 a signed
// 32-bit count holds.
TEST(ProgramOptions, RefusesMalformedOnes) {
    struct Case {
        const char* name;
        Arguments arguments;
        // The whole text, with the value quoted as it was typed: "1e16" stays "1e16".
        const char* message;
    } cases[] = {
        {"unknown", {"--loopback"}, "unknown option \"--loopback\""},
        {"a Qt option left over", {"-platform"}, "unknown option \"-platform\""},
        {"no value", {"--quit-after"}, "--quit-after needs a number of seconds"},
        {"not a number",
         {"--quit-after", "soon"},
         "--quit-after needs a positive number of seconds, not \"soon\""},
        {"trailing text",
         {"--quit-after", "5s"},
         "--quit-after needs a positive number of seconds, not \"5s\""},
        {"zero", {"--quit-after=0"}, "--quit-after needs a positive number of seconds, not \"0\""},
        {"negative", {"--quit-after", "-1"}, "--quit-after needs a positive number of seconds, not \"-1\""},
        {"not finite",
         {"--quit-after", "inf"},
         "--quit-after needs a positive number of seconds, not \"inf\""},
        // A timer counts milliseconds in 32 bits: these once quit at once or never.
        {"past a week",
         {"--quit-after", "2200000"},
         "--quit-after takes at most 604800 seconds (a week), not \"2200000\""},
        {"far past",
         {"--quit-after=1e16"},
         "--quit-after takes at most 604800 seconds (a week), not \"1e16\""},
        {"just past a week",
         {"--quit-after", "604800.5"},
         "--quit-after takes at most 604800 seconds (a week), not \"604800.5\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ProgramOptions::parse(c.arguments);
            // Reached when parse returns normally; without it a wrongly accepted row would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// Under a German desktop (Qt adopts its locale) "--quit-after 0.5" is half a second, as in
// every other locale, and "0,5" is refused as it is elsewhere.
TEST(ProgramOptions, SecondsAreReadWithAFullStopUnderADecimalCommaLocale) {
    const auto folder = fakes::freshFolder("orvane-comma-locale");
    const fakes::CommaLocale locale(folder);
    if (!locale.ready()) {
        // Removed before the skip, because GTEST_SKIP returns from the test.
        std::filesystem::remove_all(folder);
        GTEST_SKIP()
            << "localedef or the de_DE locale sources are missing (scripts/install-deps installs them)";
    }
    {
        // Lives in a block of its own, so that it is destroyed before the locale's folder is
        // deleted.
        fakes::UnderCommaLocale comma(locale);
        // Under a full-stop locale the checks below would prove nothing about the comma.
        ASSERT_TRUE(comma.active()) << "the locale must really write a decimal comma";
        // value_or(0) makes a missing time fail the comparison instead of reading an empty
        // optional.
        EXPECT_DOUBLE_EQ(ProgramOptions::parse({"--quit-after", "0.5"}).quitAfter.value_or(0), 0.5);
        EXPECT_DOUBLE_EQ(ProgramOptions::parse({"--quit-after=2.25"}).quitAfter.value_or(0), 2.25);
        EXPECT_THROW(ProgramOptions::parse({"--quit-after", "0,5"}), std::invalid_argument);
    }
    std::filesystem::remove_all(folder);
}

// "-platform" passes here although parse refuses it: with one dash it may still be Qt's. The "3"
// after "--quit-after" counts as that option's value, and "x" in its place is refused already at
// this stage.
TEST(ProgramOptions, BeforeQtOnlyOptionsOfTwoDashesAreChecked) {
    struct Case {
        const char* name;
        Arguments arguments;
        bool accepted;
    } cases[] = {
        {"Qt's options pass", {"-platform", "xcb", "-style", "fusion", "--loopback-test"}, true},
        {"a value of ours is taken with its option", {"--quit-after", "3", "-reverse"}, true},
        {"an unknown long option", {"-platform", "xcb", "--loopback"}, false},
        {"a malformed value", {"--quit-after", "x"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_NO_THROW(ProgramOptions::checkLongOptions(c.arguments));
        } else {
            EXPECT_THROW(ProgramOptions::checkLongOptions(c.arguments), std::invalid_argument);
        }
    }
}

TEST(ProgramOptions, TheHelpNamesEveryOption) {
    const std::string help = ProgramOptions::helpText();
    for (const char* option : {"--loopback-test", "--quit-after SECONDS", "--print-statistics",
                               "--log-stderr", "--version", "--help"}) {
        // Searches for the option as the help prints it, including the SECONDS placeholder.
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    // The request is found even behind a Qt option and its value.
    EXPECT_TRUE(ProgramOptions::answersAtOnce({"-platform", "xcb", "--version"}));
    EXPECT_TRUE(ProgramOptions::answersAtOnce({"-h"}));
    EXPECT_FALSE(ProgramOptions::answersAtOnce({"--loopback-test"}));
}

} // namespace
} // namespace orvane::program
