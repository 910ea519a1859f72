/*
 * Runs orvane-link as a separate process and checks the exit codes, text and JSON of its discover
 * and advertise commands. Commands that end by themselves go through run(), which gathers their
 * output after the exit. The live tests keep an advertiser going on the peer's side, wait until it
 * reports its registration, and then compare what discover prints on this side.
 */
#include "discovery/LiveNetwork.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvane::discovery {
namespace {

using namespace std::chrono_literals;
using testing::LiveNetwork;
using testing::QtLoopTest;

// orvane-link's discover and advertise commands, as processes.
class OrvaneLinkDiscoveryTest : public QtLoopTest {
protected:
    void SetUp() override {
        QtLoopTest::SetUp();
        // The skip returns from this function but TearDown still runs, so the base class sets up
        // its application first.
        ORVANE_REQUIRE_LINK_TOOL();
    }

    struct Run {
        // Stays -1 when the tool did not start, overran its limit or crashed, which keeps those
        // cases apart from the codes 0, 1 and 2 expected below.
        int exitCode = -1;
        std::vector<std::string> lines;
        std::string errors;
    };

    // Runs the tool to its end, the event loop turning meanwhile.
    Run run(const QStringList& arguments, std::chrono::milliseconds limit = 20s) {
        QProcess process;
        process.start(ORVANE_LINK_TOOL, arguments);
        Run result;
        if (!process.waitForStarted(5000)) {
            return result;
        }
        // Turning the loop lets QProcess notice the exit and empty the pipes; a child writing to a
        // full pipe would block and never end.
        spinUntil([&] { return process.state() == QProcess::NotRunning; }, limit);
        // On a timeout the output is dropped, so the caller sees -1 with empty lines and errors.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            // Splitting "a\nb\n" gives "a", "b" and an empty piece. Blank lines in the middle go
            // too, so indexes into lines count only lines with text.
            if (!line.isEmpty()) {
                result.lines.push_back(line.toStdString());
            }
        }
        result.errors = process.readAllStandardError().toStdString();
        return result;
    }
};

TEST_F(OrvaneLinkDiscoveryTest, MalformedOrImpossibleAdvertising) {
    // Exit code 2 answers a command line that is wrong in itself, 1 a well-formed one that cannot
    // be carried out.
    Run missing = run({"advertise"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.errors.find("--interface"), std::string::npos) << missing.errors;

    Run unknown = run({"advertise", "--interface", "orvnone0"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.errors.find("No network interface named orvnone0"), std::string::npos)
        << unknown.errors;

    Run badSeconds = run({"discover", "--seconds", "soon"});
    EXPECT_EQ(badSeconds.exitCode, 2);
}

TEST_F(OrvaneLinkDiscoveryTest, DiscoverReportsAMissingInterface) {
    Run result = run({"discover", "--interface", "orvnone0", "--seconds", "1.5", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    ASSERT_EQ(result.lines.size(), 1u); // once at the start, not again while nothing changes
    // Comparing parsed values leaves key order and spacing free.
    EXPECT_EQ(nlohmann::json::parse(result.lines[0]),
              nlohmann::json::parse(R"({"link": null, "interface": "orvnone0"})"));

    Run text = run({"discover", "--interface", "orvnone0", "--seconds", "0.5"});
    ASSERT_EQ(text.exitCode, 0) << text.errors;
    EXPECT_EQ(text.lines, std::vector<std::string>{"link orvnone0: no such interface"});
}

TEST_F(OrvaneLinkDiscoveryTest, LiveDiscoverFindsTheAdvertisedPanel) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    // The receiver: orvane-link advertise on the peer's side.
    QProcess advertiser;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    advertiser.setProcessEnvironment(environment);
    // The system bus address comes from the environment, not from the network namespace, so env
    // has to set it as well for the tool to reach the peer's daemon.
    advertiser.start("ip", {"netns", "exec", QString::fromStdString(network.peerNetns), "env",
                            QString::fromStdString("DBUS_SYSTEM_BUS_ADDRESS=" + network.peerBus),
                            ORVANE_LINK_TOOL, "advertise", "--interface",
                            QString::fromStdString(network.peerLink), "--name", "Display Mac"});
    ASSERT_TRUE(advertiser.waitForStarted(5000));
    std::string output;
    ASSERT_TRUE(spinUntil(
        [&] {
            // Each read returns only what is new, so the pieces are joined before searching:
            // "registered as Dis" and "play Mac\n" match only together. The closing line break
            // keeps a longer name, such as "Display Mac #2", from passing.
            output += advertiser.readAllStandardOutput().toStdString();
            return output.find("registered as Display Mac\n") != std::string::npos;
        },
        15s))
        << output << advertiser.readAllStandardError().toStdString();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // output begins with this text.
    EXPECT_EQ(output.rfind("advertising Display Mac on " + network.peerLink, 0), 0u) << output;

    Run result =
        run({"discover", "--interface", QString::fromStdString(network.link), "--seconds", "3", "--json"});
    advertiser.terminate(); // by its PID: ip and env replaced themselves with the tool
    ASSERT_TRUE(advertiser.waitForFinished(5000));
    EXPECT_EQ(advertiser.exitCode(), 0);

    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // The first three lines have a fixed order: the link, the list of names, the receiver's
    // details. More may follow as things change.
    ASSERT_GE(result.lines.size(), 3u) << result.errors;
    nlohmann::json link = nlohmann::json::parse(result.lines[0]);
    EXPECT_EQ(link["interface"], network.link);
    EXPECT_EQ(link["link"]["name"], network.link);
    EXPECT_EQ(link["link"]["isLinkUp"], true);
    EXPECT_EQ(nlohmann::json::parse(result.lines[1]),
              nlohmann::json::parse(R"({"receivers": ["Display Mac"]})"));
    nlohmann::json receiver = nlohmann::json::parse(result.lines[2])["receiver"];
    EXPECT_EQ(receiver["name"], "Display Mac");
    ASSERT_EQ(receiver["addresses"].size(), 2u) << receiver.dump();
    // The order matters here: the link-local IPv6 address comes first, in brackets that set it
    // apart from its port, and the IPv4 address second.
    EXPECT_EQ(receiver["addresses"][0].get<std::string>().rfind("[fe80::", 0), 0u) << receiver.dump();
    EXPECT_EQ(receiver["addresses"][1], network.peerIPv4 + ":47520");
    // Stops here when there is no panel, since reading a number from a null value below would
    // throw.
    ASSERT_TRUE(receiver["panel"].is_object()) << receiver.dump();
    EXPECT_EQ(receiver["txt"]["v"], "1");
    // TXT values are strings and panel fields are numbers, so the number is turned into text
    // first: a width of 1280 has to equal "1280".
    EXPECT_EQ(std::to_string(receiver["panel"]["width"].get<long long>()), receiver["txt"]["w"]);
    EXPECT_EQ(std::to_string(receiver["panel"]["refreshRate"].get<long long>()), receiver["txt"]["hz"]);
}

// A receiver's name is the network's to choose: one with a line break and a terminal escape
// shows in the tool's text output as escapes, on the line it belongs to.
TEST_F(OrvaneLinkDiscoveryTest, LiveANameCannotForgeALine) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    const QString name = "Desk\nreceivers: forged\x1b[2J";
    // The doubled backslashes make each escape six visible characters. Only the line break and the
    // escape character change; the printable "[2J" after the latter stays as it is.
    const std::string shown = "Desk\\u000areceivers: forged\\u001b[2J";
    QProcess advertiser;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    advertiser.setProcessEnvironment(environment);
    advertiser.start("ip",
                     {"netns", "exec", QString::fromStdString(network.peerNetns), "env",
                      QString::fromStdString("DBUS_SYSTEM_BUS_ADDRESS=" + network.peerBus), ORVANE_LINK_TOOL,
                      "advertise", "--interface", QString::fromStdString(network.peerLink), "--name", name});
    ASSERT_TRUE(advertiser.waitForStarted(5000));
    std::string output;
    ASSERT_TRUE(spinUntil(
        [&] {
            output += advertiser.readAllStandardOutput().toStdString();
            // The advertiser escapes the name in its own output too, so waiting for the raw name
            // would run into the time limit.
            return output.find("registered as " + shown + "\n") != std::string::npos;
        },
        15s))
        << output << advertiser.readAllStandardError().toStdString();

    Run result = run({"discover", "--interface", QString::fromStdString(network.link), "--seconds", "3"});
    advertiser.terminate();
    ASSERT_TRUE(advertiser.waitForFinished(5000));
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    ASSERT_GE(result.lines.size(), 3u) << result.errors;
    // Printed raw, the name would be split by run() into "receivers: Desk" here and a separate
    // line starting "receivers: forged" after it.
    EXPECT_EQ(result.lines[1], "receivers: " + shown);
    EXPECT_EQ(result.lines[2].rfind("receiver " + shown + ": ", 0), 0u) << result.lines[2];
    // Covers the lines not compared above as well, including the rest of the receiver's line after
    // its name.
    for (const auto& line : result.lines) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
}

} // namespace
} // namespace orvane::discovery
