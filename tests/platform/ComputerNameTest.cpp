/*
 * Checks how a display name for the computer is found: first the PRETTY_HOSTNAME assignment in a
 * machine-info text, then the host name, and last the fixed word "computer". The first two tests
 * pass strings straight to the parser and to the choice, so they need nothing from the system. The
 * last test joins both steps with the real host name and a file given by its path.
 */
#include "platform/ComputerName.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

TEST(ComputerName, PrettyHostnameFromMachineInfo) {
    struct Case {
        std::string text;
        // No value stands for a missing key, a commented line and an empty assignment alike, so an
        // empty pretty name falls through to the host name just as a missing one does.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"PRETTY_HOSTNAME=\"Jane's MacBook Pro\"\n", "Jane's MacBook Pro"},
        {"PRETTY_HOSTNAME='Desk \"two\"'\n", "Desk \"two\""},
        {"PRETTY_HOSTNAME=\"say \\\"hi\\\" \\\\ ok\"", "say \"hi\" \\ ok"},
        {"PRETTY_HOSTNAME=Attic\\ Room", "Attic Room"},
        {"CHASSIS=laptop\nDEPLOYMENT=production\nPRETTY_HOSTNAME=Laptop\nLOCATION=home\n", "Laptop"},
        {"  PRETTY_HOSTNAME = Spaced  \r\n", "Spaced"},
        {"# PRETTY_HOSTNAME=Commented\n", std::nullopt},
        {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second\n", "Second"},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"PRETTY_HOSTNAME_EXTRA=No\n", std::nullopt},
        {"CHASSIS=desktop\n", std::nullopt},
        {"", std::nullopt},
        {"PRETTY_HOSTNAME=Caf\xC3\xA9", "Caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ComputerName::prettyHostname(c.text), c.expected);
    }
}

TEST(ComputerName, ChoosesThePrettyNameThenTheHostNameThenMac) {
    struct Case {
        std::string machineInfo;
        std::string hostName;
        std::string expected;
    };
    // "localhost" is refused as a whole name, not as a prefix, so "localhost2" is kept. A usable
    // pretty name wins whatever the host name is.
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Jane's Laptop\"\n", "jane-laptop", "Jane's Laptop"},
        {"PRETTY_HOSTNAME=Studio\n", "", "Studio"},
        {"PRETTY_HOSTNAME=Studio\n", "localhost", "Studio"},
        {"", "jane-laptop", "jane-laptop"},
        {"CHASSIS=laptop\n", "studio.example.org", "studio.example.org"},
        {"PRETTY_HOSTNAME=\n", "desk", "desk"},
        {"", "", "computer"},
        {"", "(none)", "computer"},
        {"", "localhost", "computer"},
        {"PRETTY_HOSTNAME=\"\"\n", "localhost", "computer"},
        {"", "localhost2", "localhost2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machineInfo + " / " + c.hostName);
        EXPECT_EQ(ComputerName::choose(c.machineInfo, c.hostName), c.expected);
    }
}

TEST(ComputerName, ReadsTheMachineInformationAndTheHostName) {
    // The buffer starts zeroed and its last byte is withheld from gethostname, so the name is
    // terminated even if it fills the rest.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(ComputerName::hostName(), host);
    const std::string unnamed = ComputerName::choose("", host); // this machine's own, or "computer"

    auto path = std::filesystem::temp_directory_path() / ("orvane-machine-info-" + std::to_string(getpid()));
    EXPECT_EQ(ComputerName::current(path.string()), unnamed); // no file
    { std::ofstream(path) << "CHASSIS=laptop\n"; }
    // The stream above is a temporary that closes at the end of its statement, so its text is in
    // the file before this read.
    EXPECT_EQ(ComputerName::current(path.string()), unnamed); // no pretty name
    { std::ofstream(path) << "PRETTY_HOSTNAME=\"Display Mac\"\n"; }
    EXPECT_EQ(ComputerName::current(path.string()), "Display Mac");
    std::filesystem::remove(path);
}

} // namespace
} // namespace orvane::platform
