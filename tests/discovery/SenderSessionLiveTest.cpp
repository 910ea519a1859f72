// orvane-link sender-session against a receiver across the veth pair: the tool's advertise and
// receive on the peer's side, the session on ours with a headless display.

#include "discovery/LiveNetwork.h"
#include "fakes/TestFiles.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvane::discovery {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::LiveNetwork;
using testing::QtLoopTest;
using testing::shell;

// A child process whose output lines are kept with the time they were read.
class LineProcess {
public:
    // Waits up to 5 s for the launch and keeps the answer in started_, so a program that cannot be
    // run shows as false instead of throwing. The list must not be empty: its first element is the
    // program and mid(1) takes the rest as arguments.
    void start(const QStringList& command, const QProcessEnvironment& environment) {
        process_.setProcessEnvironment(environment);
        process_.start(command.front(), command.mid(1));
        started_ = process_.waitForStarted(5000);
    }
    // An ASSERT that leaves the test early still ends the child here, so no process outlives the
    // test that started it.
    ~LineProcess() { end(); }

    bool started() const { return started_; }
    // Reads what has arrived.
    void read() {
        // Output arrives in arbitrary pieces, so text after the last newline stays in pending_
        // until the rest comes: from "ab\ncd" the line "ab" is stored and "cd" waits.
        pending_ += process_.readAllStandardOutput().toStdString();
        errors_ += process_.readAllStandardError().toStdString();
        // The time is that of the read, not of the write, so a measured time can be late by as
        // much as one pause between polls.
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
            lines_.push_back({Clock::now(), pending_.substr(0, end)});
        }
    }
    // SIGTERM by the child's PID, then the wait for its end.
    int end() {
        // A child that has ended or was never started is NotRunning, so calling this twice, or
        // from the destructor after an explicit call, does nothing more.
        if (process_.state() == QProcess::NotRunning) {
            return process_.exitCode();
        }
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            // A child still running 10 s after SIGTERM is killed; the -1 keeps this apart from an
            // exit of its own.
            process_.kill();
            process_.waitForFinished(3000);
            return -1;
        }
        // The child may write while shutting down, as the sender does with its "stopped" status,
        // so the last output is collected after it has finished.
        read();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    struct Line {
        Clock::time_point at;
        std::string text;
    };
    // The vector grows with read() and may move its elements, so callers keep indexes rather than
    // references to a line.
    const std::vector<Line>& lines() const { return lines_; }
    const std::string& errors() const { return errors_; }

private:
    QProcess process_;
    bool started_ = false;
    std::string pending_;
    std::string errors_;
    std::vector<Line> lines_;
};

class SenderSessionLiveTest : public QtLoopTest {
protected:
    void SetUp() override {
        QtLoopTest::SetUp();
        ORVANE_REQUIRE_LINK_TOOL();
    }

    // The first status line from `from` on whose JSON matches; its index, or none in time.
    std::optional<std::size_t> waitForStatus(LineProcess& process, std::size_t from,
                                             const std::string& status, std::chrono::milliseconds limit) {
        // Stays empty when the time runs out, which lets the caller assert on the result directly.
        std::optional<std::size_t> found;
        spinUntil(
            [&] {
                process.read();
                // Starts over at `from` on every poll. Callers pass the index of the status found
                // last, so that an older line with the wanted status cannot match.
                for (std::size_t i = from; i < process.lines().size(); ++i) {
                    // With exceptions off, text that is not JSON becomes a discarded value, which
                    // is_object() turns down.
                    const auto line = nlohmann::json::parse(process.lines()[i].text, nullptr, false);
                    if (line.is_object() && line.value("status", "") == status) {
                        found = i;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

    QStringList onPeer(const LiveNetwork& network, const QStringList& command) {
        // ip and env replace themselves with the command they run, so the PID that QProcess holds
        // becomes the tool's own and the SIGTERM in end() reaches it. The bus address is set
        // inside the command because it is for the peer's side alone.
        return QStringList{"ip",
                           "netns",
                           "exec",
                           QString::fromStdString(network.peerNetns),
                           "env",
                           QString::fromStdString("DBUS_SYSTEM_BUS_ADDRESS=" + network.peerBus),
                           "QT_QPA_PLATFORM=offscreen",
                           ORVANE_LINK_TOOL} +
               command;
    }

    // The receiver's two halves; true once it listens and is registered.
    bool startReceiver(const LiveNetwork& network, LineProcess& receiver, LineProcess& advertiser) {
        const auto environment = QProcessEnvironment::systemEnvironment();
        receiver.start(
            onPeer(network, {"receive", "--listen", QString::fromStdString(network.peerIPv4 + ":47520")}),
            environment);
        advertiser.start(onPeer(network, {"advertise", "--interface",
                                          QString::fromStdString(network.peerLink), "--name", "Desk"}),
                         environment);
        return receiver.started() && advertiser.started() &&
               spinUntil(
                   [&] {
                       // Registration is told by the advertiser; the receiver is read along so
                       // that its errors are at hand for the failure message.
                       advertiser.read();
                       receiver.read();
                       for (const auto& l : advertiser.lines()) {
                           if (l.text.find("registered as Desk") != std::string::npos) {
                               return true;
                           }
                       }
                       return false;
                   },
                   20s);
    }
};

TEST_F(SenderSessionLiveTest, LiveFollowsTheCableAndTheReceiver) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    const std::filesystem::path config = fakes::freshFolder("orvane-sender-session");
    {
        // The inner scope closes the stream, and so writes the file out, before a tool is started
        // with this folder.
        std::ofstream file(config / "defaults.json");
        file << R"({"virtualDisplayBackend": "headless"})";
    }
    // Held by pointer because a LineProcess stands for one child: the receiver's return later in
    // the test takes two new objects.
    auto receiver = std::make_unique<LineProcess>();
    auto advertiser = std::make_unique<LineProcess>();
    ASSERT_TRUE(startReceiver(network, *receiver, *advertiser)) << advertiser->errors() << receiver->errors();

    const QProcessEnvironment environment = testing::toolEnvironment(QString::fromStdString(config.string()));
    LineProcess sender;
    sender.start(
        {ORVANE_LINK_TOOL, "sender-session", "--interface", QString::fromStdString(network.link), "--json"},
        environment);
    ASSERT_TRUE(sender.started());

    // No display until a receiver is connected to; then one of the receiver's panel.
    auto connected = waitForStatus(sender, 0, "connected", 40s);
    ASSERT_TRUE(connected) << sender.errors();
    // Compared as parsed JSON, so spacing and key order do not matter, but an additional key would
    // fail.
    EXPECT_EQ(nlohmann::json::parse(sender.lines()[*connected].text),
              nlohmann::json::parse(R"({"status": "connected", "name": "Desk"})"));
    // A limit of 0 ms looks for the status in what has arrived instead of waiting for it.
    EXPECT_TRUE(waitForStatus(sender, 0, "connecting", 0ms));
    // The log comes through a pipe of its own, so it may lag behind the status line.
    EXPECT_TRUE(spinUntil(
        [&] {
            sender.read();
            return sender.errors().find("Connected to Desk at ") != std::string::npos;
        },
        10s));
    // A reference to text that is only appended to, so positions found in it stay valid after
    // later reads.
    const std::string& log = sender.errors();
    // The two searches after this one start at this position, so they check the order too: the
    // display is begun first, then created, and a connection is logged after that.
    const auto resized = log.find("Creating the virtual display for a ");
    ASSERT_NE(resized, std::string::npos) << log;
    EXPECT_NE(log.find("Created virtual display", resized), std::string::npos) << log;
    EXPECT_NE(log.find("Connected to Desk at ", resized), std::string::npos) << log;

    // The cable pulled and plugged back.
    ASSERT_TRUE(shell("ip link set " + network.link + " down"));
    auto waiting = waitForStatus(sender, *connected, "waitingForCable", 15s);
    ASSERT_TRUE(waiting) << sender.errors();
    // Taken before the command, so the measured time includes running ip itself.
    const auto plugged = Clock::now();
    ASSERT_TRUE(shell("ip link set " + network.link + " up"));
    // Searching from *waiting matters: from *connected the old "connected" line would match at
    // once.
    auto again = waitForStatus(sender, *waiting, "connected", 40s);
    ASSERT_TRUE(again) << sender.errors();
    const auto cableToConnected = sender.lines()[*again].at - plugged;

    // The receiver goes away, and comes back.
    receiver->end();
    advertiser->end();
    auto searching = waitForStatus(sender, *again, "searching", 15s);
    ASSERT_TRUE(searching) << sender.errors();
    receiver = std::make_unique<LineProcess>();
    advertiser = std::make_unique<LineProcess>();
    // Taken before the launch, so this figure includes the start of both processes and the
    // registration.
    const auto returned = Clock::now();
    ASSERT_TRUE(startReceiver(network, *receiver, *advertiser)) << advertiser->errors() << receiver->errors();
    auto back = waitForStatus(sender, *searching, "connected", 40s);
    ASSERT_TRUE(back) << sender.errors();
    const auto returnToConnected = sender.lines()[*back].at - returned;

    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::cout << "carrier up to connected: " << ms(cableToConnected)
              << " ms; receiver's return to connected: " << ms(returnToConnected) << " ms\n";
    // Also kept as properties of the test, so that the figures reach gtest's XML or JSON report.
    RecordProperty("carrierUpToConnectedMs", std::to_string(ms(cableToConnected)));
    RecordProperty("receiverReturnToConnectedMs", std::to_string(ms(returnToConnected)));

    // Must come before the look at the last line, since end() is what makes the sender stop and
    // reads its final output.
    EXPECT_EQ(sender.end(), 0) << sender.errors();
    // back() on an empty vector is undefined, hence an ASSERT and not an EXPECT.
    ASSERT_FALSE(sender.lines().empty());
    EXPECT_EQ(nlohmann::json::parse(sender.lines().back().text),
              nlohmann::json::parse(R"({"status": "stopped"})"));
    EXPECT_NE(sender.errors().find("Disconnected from Desk"), std::string::npos);
}

} // namespace
} // namespace orvane::discovery
