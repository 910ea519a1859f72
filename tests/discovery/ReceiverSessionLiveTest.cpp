/*
 * Runs the command line tool as receiver and as sender on the two ends of a virtual cable and
 * follows the receiver through its JSON status lines. The test steps through listening, showing,
 * listening again, waiting for the cable and stopped, with one index that moves past each status
 * found. The sender's own output shows whether the receiver's reports came back to it. The steps
 * build on each other, so most of them end the test when they fail.
 */
#include "discovery/LiveNetwork.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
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
using testing::shell;

// orvane-link receiver-session on the peer's side of the cable, orvane-link send on this side.
class ReceiverSessionLiveTest : public QtLoopTest {
protected:
    void SetUp() override {
        QtLoopTest::SetUp();
        // Skipping in SetUp() keeps the test body from running, so a build without the tool does
        // not count as a failure.
        if (!std::filesystem::exists(ORVANE_LINK_TOOL)) {
            GTEST_SKIP() << "orvane-link is not built (" << ORVANE_LINK_TOOL << ")";
        }
    }

    // The receiver's status lines seen so far (its statistics lines left out).
    std::vector<nlohmann::json> statuses(QProcess& receiver) {
        // output_ keeps everything ever read and is parsed from the start on each call, so a
        // status has the same index every time. An unfinished last line is left until its newline
        // arrives. One fixture object can follow only one receiver, as there is a single output_.
        output_ += receiver.readAllStandardOutput().toStdString();
        std::vector<nlohmann::json> found;
        std::size_t start = 0;
        for (std::size_t end; (end = output_.find('\n', start)) != std::string::npos; start = end + 1) {
            nlohmann::json line = nlohmann::json::parse(output_.substr(start, end - start));
            if (line.contains("status")) {
                found.push_back(std::move(line));
            }
        }
        return found;
    }
    // Searches from seen on and sets it just past the match, so an older status cannot satisfy a
    // later wait. With "listening", "showing" and seen at 1, a wait for "showing" matches index 1
    // and leaves seen at 2. Statuses in between are passed over, and on a timeout seen stays as it
    // was.
    bool waitForStatus(QProcess& receiver, const std::string& status, std::size_t& seen,
                       std::chrono::milliseconds limit = 20s) {
        return spinUntil(
            [&] {
                const auto all = statuses(receiver);
                for (std::size_t i = seen; i < all.size(); ++i) {
                    if (all[i]["status"] == status) {
                        seen = i + 1;
                        return true;
                    }
                }
                return false;
            },
            limit);
    }

    std::string output_;
};

TEST_F(ReceiverSessionLiveTest, LiveASenderOverTheCableIsShownAndReportedToUntilTheCableIsPulled) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QProcess receiver;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the receiver show its picture without a real display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("ORVANE_CONFIG_HOME", config.path());
    receiver.setProcessEnvironment(environment);
    receiver.start("ip",
                   {"netns", "exec", QString::fromStdString(network.peerNetns), "env",
                    QString::fromStdString("DBUS_SYSTEM_BUS_ADDRESS=" + network.peerBus), ORVANE_LINK_TOOL,
                    "receiver-session", "--interface", QString::fromStdString(network.peerLink), "--json"});
    ASSERT_TRUE(receiver.waitForStarted(5000));
    std::size_t seen = 0;
    ASSERT_TRUE(waitForStatus(receiver, "listening", seen))
        << output_ << receiver.readAllStandardError().toStdString();

    // A synthetic sender from this side streams for a few seconds.
    QProcess sender;
    QProcessEnvironment senderEnvironment = QProcessEnvironment::systemEnvironment();
    senderEnvironment.insert("ORVANE_CONFIG_HOME", config.path());
    sender.setProcessEnvironment(senderEnvironment);
    sender.start(ORVANE_LINK_TOOL,
                 {"send", "--connect", QString::fromStdString(network.peerIPv4 + ":47520"), "--size",
                  "320x200", "--pattern", "scroll", "--fps", "60", "--seconds", "4", "--json"});
    ASSERT_TRUE(sender.waitForStarted(5000));
    ASSERT_TRUE(waitForStatus(receiver, "showing", seen)) << output_;
    // waitForStatus() left seen one past the match, so the match itself is at seen - 1.
    const nlohmann::json showing = statuses(receiver)[seen - 1];
    // rfind() with position 0 can match only at the very start, which makes this a prefix test;
    // the port after the colon is free to vary.
    EXPECT_EQ(showing["peer"].get<std::string>().rfind("192.0.2.1:", 0), 0u) << showing.dump();
    // The stream lasts four seconds; the 30 second limit leaves room for starting and stopping.
    ASSERT_TRUE(spinUntil([&] { return sender.state() == QProcess::NotRunning; }, 30s));
    ASSERT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().toStdString();
    // The sender heard the receiver's reports: its lines carry the display's figures.
    double presented = 0;
    // Splitting leaves an empty piece after the last newline, which is no JSON and is skipped.
    for (const QByteArray& line : sender.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty()) {
            const nlohmann::json figures = nlohmann::json::parse(line.toStdString());
            // The summary line nests its figures one level deeper than the running ones.
            const nlohmann::json& snapshot = figures.contains("summary") ? figures["summary"] : figures;
            if (snapshot.contains("displayPresentedFPS")) {
                // The largest value counts, since figures from before the first report or after
                // the stream may be zero.
                presented = std::max(presented, snapshot["displayPresentedFPS"].get<double>());
            }
        }
    }
    EXPECT_GT(presented, 0);
    // seen is already past the first "listening", so this has to be a new one, after the sender
    // has gone.
    ASSERT_TRUE(waitForStatus(receiver, "listening", seen)) << output_;

    // The cable pulled: the receiver waits for it, listening on nothing.
    ASSERT_TRUE(shell("ip link set " + network.link + " down"));
    EXPECT_TRUE(waitForStatus(receiver, "waitingForCable", seen)) << output_;
    // ss prints no header here, so grep succeeds only when a socket listens on the port; the
    // command failing is the wanted result.
    const std::string listeners =
        "ip netns exec " + network.peerNetns + " ss -ltnH 'sport = :47520' | grep -q .";
    EXPECT_FALSE(shell(listeners));

    receiver.terminate(); // by its PID: ip and env replaced themselves with the tool
    ASSERT_TRUE(spinUntil([&] { return receiver.state() == QProcess::NotRunning; }, 10s));
    EXPECT_EQ(receiver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(receiver.exitCode(), 0);
    // The process has already ended, so its last lines only need to be read and one second is
    // plenty.
    EXPECT_TRUE(waitForStatus(receiver, "stopped", seen, 1s)) << output_;
    // The link is put back up for whatever uses this network next.
    EXPECT_TRUE(shell("ip link set " + network.link + " up"));
}

} // namespace
} // namespace orvane::discovery
