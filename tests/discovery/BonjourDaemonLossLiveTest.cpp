// In a binary of its own: it ends the avahi-daemon of the test's side, which every other live
// test would need after it.

#include "discovery/BonjourAdvertiser.h"
#include "discovery/LiveNetwork.h"
#include "discovery/PeerProcess.h"
#include "link/TransportError.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <avahi-common/error.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <net/if.h>
#include <nlohmann/json.hpp>
#include <optional>

namespace orvane::discovery {
namespace {

using namespace std::chrono_literals;
using testing::PeerProcess;
using testing::QtLoopTest;

class BonjourDaemonLossLiveTest : public QtLoopTest {};

TEST_F(BonjourDaemonLossLiveTest, TheDaemonGoingAwayFailsTheRegistrationForTheOwner) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    const char* daemon = std::getenv("ORVANE_TEST_AVAHI_PID");
    ASSERT_NE(daemon, nullptr) << "run-with-avahi.sh names its avahi-daemon";
    PeerProcess peer(network.peerNetns, network.peerBus);
    ASSERT_TRUE(peer.isReady());

    auto advertiser = std::make_unique<BonjourAdvertiser>(
        "Display laptop", 47520, if_nametoindex(network.link.c_str()), link::TXTDictionary{{"v", "1"}});
    bool registered = false;
    std::optional<std::string> failure;
    advertiser->setOnRegistered([&](const std::string&) { registered = true; });
    advertiser->setOnFailed([&](const link::TransportError& error) {
        failure = error.what();
        advertiser.reset(); // as an owner does, from inside the callback
    });
    ASSERT_TRUE(spinUntil([&] { return registered; }, 15s));

    ASSERT_EQ(kill(static_cast<pid_t>(std::atoi(daemon)), SIGTERM), 0);
    ASSERT_TRUE(spinUntil([&] { return failure.has_value(); }, 15s));
    EXPECT_EQ(advertiser, nullptr);
    EXPECT_EQ(*failure, "DNS-SD register failed: " + std::string(avahi_strerror(AVAHI_ERR_DISCONNECTED)));
    // The daemon said goodbye for its records: the peer no longer sees the service.
    peer.send("browse " + network.peerLink);
    EXPECT_TRUE(peer.waitForLine(
        [&](const std::string& line) { return line == "names " + network.peerLink + " "; }, 15s));
}

// The same through a receiver session (orvane-link receiver-session on this side of the cable): it
// shows the failure instead of listening with nothing advertised.
TEST_F(BonjourDaemonLossLiveTest, TheDaemonGoingAwayFailsTheReceiverSessionWithItsDescription) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    ORVANE_REQUIRE_LINK_TOOL();
    const char* daemon = std::getenv("ORVANE_TEST_AVAHI_PID");
    ASSERT_NE(daemon, nullptr) << "run-with-avahi.sh names its avahi-daemon";
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QProcess receiver;
    receiver.setProcessEnvironment(testing::toolEnvironment(config.path()));
    receiver.start(ORVANE_LINK_TOOL,
                   {"receiver-session", "--interface", QString::fromStdString(network.link), "--json"});
    ASSERT_TRUE(receiver.waitForStarted(5000));
    std::string output;
    auto lastStatus = [&]() -> nlohmann::json {
        output += receiver.readAllStandardOutput().toStdString();
        nlohmann::json last = nlohmann::json::object();
        std::size_t start = 0;
        for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            nlohmann::json line = nlohmann::json::parse(output.substr(start, end - start));
            if (line.contains("status")) {
                last = std::move(line);
            }
        }
        return last;
    };
    ASSERT_TRUE(spinUntil([&] { return lastStatus().value("status", "") == "listening"; }, 20s)) << output;
    // Registered before the daemon goes: what fails is a registration in place.
    PeerProcess peer(network.peerNetns, network.peerBus);
    ASSERT_TRUE(peer.isReady());
    peer.send("browse " + network.peerLink);
    ASSERT_TRUE(peer.waitForLine(
        [&](const std::string& line) {
            return line.rfind("names " + network.peerLink + " ", 0) == 0 &&
                   line.size() > ("names " + network.peerLink + " ").size();
        },
        15s));

    ASSERT_EQ(kill(static_cast<pid_t>(std::atoi(daemon)), SIGTERM), 0);
    ASSERT_TRUE(spinUntil([&] { return lastStatus().value("status", "") == "failed"; }, 15s)) << output;
    EXPECT_EQ(lastStatus().value("error", ""),
              "DNS-SD register failed: " + std::string(avahi_strerror(AVAHI_ERR_DISCONNECTED)));
    receiver.terminate();
    ASSERT_TRUE(spinUntil([&] { return receiver.state() == QProcess::NotRunning; }, 10s));
    EXPECT_EQ(receiver.exitCode(), 0);
}

} // namespace
} // namespace orvane::discovery
