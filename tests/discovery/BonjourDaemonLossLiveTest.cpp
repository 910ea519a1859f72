// In a binary of its own: it ends the avahi-daemon of the test's side, which every other live
// test would need after it.

#include "discovery/BonjourAdvertiser.h"
#include "discovery/BonjourBrowser.h"
#include "discovery/LiveNetwork.h"
#include "discovery/PeerProcess.h"
#include "link/TransportError.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <avahi-common/error.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <net/if.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace orvane::discovery {
namespace {

using namespace std::chrono_literals;
using testing::PeerProcess;
using testing::QtLoopTest;

class BonjourDaemonLossLiveTest : public QtLoopTest {
protected:
    // Ends this side's avahi-daemon.
    static void endDaemon() {
        const char* daemon = std::getenv("ORVANE_TEST_AVAHI_PID");
        ASSERT_NE(daemon, nullptr) << "run-with-avahi.sh names its avahi-daemon";
        ASSERT_EQ(kill(static_cast<pid_t>(std::atoi(daemon)), SIGTERM), 0);
    }
    // Starts this side's avahi-daemon again and returns once it runs (run-with-avahi.sh ends it).
    static void restartDaemon() {
        const char* restart = std::getenv("ORVANE_TEST_AVAHI_RESTART");
        ASSERT_NE(restart, nullptr) << "run-with-avahi.sh gives a way to start its avahi-daemon again";
        QProcess process;
        process.start(restart, {});
        ASSERT_TRUE(process.waitForFinished(30000)) << "the daemon did not come back";
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
    static double secondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

// Both sides of DNS-SD follow the daemon: it going away withdraws the service and empties the
// browse, and its return (a running daemon, its host name established) brings both back within
// 2 s, without a new advertiser or browser.
TEST_F(BonjourDaemonLossLiveTest, AdvertisingAndBrowsingFollowTheDaemonAwayAndBack) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    PeerProcess peer(network.peerNetns, network.peerBus);
    ASSERT_TRUE(peer.isReady());
    peer.send("advertise " + network.peerLink + " 47520 Studio");
    ASSERT_TRUE(peer.waitForLine(
        [](const std::string& line) { return line.rfind("registered Studio", 0) == 0; }, 15s));

    const auto index = if_nametoindex(network.link.c_str());
    BonjourAdvertiser advertiser("Display laptop", 47520, index, link::TXTDictionary{{"v", "1"}});
    int registrations = 0;
    std::vector<bool> advertiserReach;
    std::optional<std::string> failure;
    advertiser.setOnRegistered([&](const std::string&) { ++registrations; });
    advertiser.setOnAvailability([&](bool reachable) { advertiserReach.push_back(reachable); });
    advertiser.setOnFailed([&](const link::TransportError& error) { failure = error.what(); });
    std::vector<std::string> names;
    BonjourBrowser browser(index, [&](const std::vector<std::string>& found) { names = found; });
    std::vector<bool> browserReach;
    browser.setOnAvailability([&](bool browsing) { browserReach.push_back(browsing); });
    const auto seesStudio = [&] { return std::find(names.begin(), names.end(), "Studio") != names.end(); };
    ASSERT_TRUE(spinUntil([&] { return registrations == 1 && seesStudio(); }, 15s));

    endDaemon();
    ASSERT_TRUE(spinUntil([&] { return !advertiserReach.empty() && !browserReach.empty(); }, 15s));
    EXPECT_EQ(advertiserReach, std::vector<bool>{false});
    EXPECT_EQ(browserReach, std::vector<bool>{false});
    EXPECT_FALSE(advertiser.isReachable());
    EXPECT_FALSE(browser.isBrowsing());
    ASSERT_TRUE(spinUntil([&] { return names.empty(); }, 2s)) << "what the daemon had seen is still listed";
    // The daemon said goodbye for its records: the peer no longer sees the service.
    peer.send("browse " + network.peerLink);
    EXPECT_TRUE(peer.waitForLine(
        [&](const std::string& line) { return line == "names " + network.peerLink + " Studio"; }, 15s));

    restartDaemon();
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(spinUntil([&] { return advertiser.isReachable() && browser.isBrowsing(); }, 2s))
        << "not back within 2 s of the daemon's return";
    std::printf("advertiser and browser back %.2f s after the daemon runs again\n", secondsSince(back));
    EXPECT_EQ(advertiserReach, (std::vector<bool>{false, true}));
    EXPECT_EQ(browserReach, (std::vector<bool>{false, true}));
    // Registered again, with the name it had, and the peer found again (mDNS probing and
    // querying take their own time on top).
    ASSERT_TRUE(spinUntil([&] { return registrations == 2 && seesStudio(); }, 15s));
    std::printf("registered and browsing again %.2f s after the daemon runs again\n", secondsSince(back));
    EXPECT_EQ(advertiser.name(), "Display laptop");
    EXPECT_TRUE(peer.waitForLine(
        [&](const std::string& line) {
            return line.rfind("names " + network.peerLink + " ", 0) == 0 &&
                   line.find("Display laptop") != std::string::npos;
        },
        15s));
    EXPECT_EQ(failure, std::nullopt);
}

// The same through a receiver session (orvane-link receiver-session on this side of the cable): it
// says what to do while the daemon is gone and listens again, advertised, once it is back.
TEST_F(BonjourDaemonLossLiveTest, TheReceiverSessionSaysWhatToDoAndRecoversWhenTheDaemonReturns) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    ORVANE_REQUIRE_LINK_TOOL();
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
    PeerProcess peer(network.peerNetns, network.peerBus);
    ASSERT_TRUE(peer.isReady());
    peer.send("browse " + network.peerLink);
    const auto peerSeesIt = [&] {
        return peer.waitForLine(
            [&](const std::string& line) {
                return line.rfind("names " + network.peerLink + " ", 0) == 0 &&
                       line.size() > ("names " + network.peerLink + " ").size();
            },
            15s);
    };
    ASSERT_TRUE(peerSeesIt());

    endDaemon();
    ASSERT_TRUE(spinUntil([&] { return lastStatus().value("status", "") == "failed"; }, 15s)) << output;
    EXPECT_EQ(lastStatus().value("error", ""),
              "DNS-SD is not running (avahi-daemon): start it with systemctl enable --now avahi-daemon");

    restartDaemon();
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(spinUntil([&] { return lastStatus().value("status", "") == "listening"; }, 2s))
        << "not listening within 2 s of the daemon's return: " << output;
    std::printf("listening again %.2f s after the daemon runs again\n", secondsSince(back));
    EXPECT_TRUE(peerSeesIt()) << "advertised again";
    receiver.terminate();
    ASSERT_TRUE(spinUntil([&] { return receiver.state() == QProcess::NotRunning; }, 10s));
    EXPECT_EQ(receiver.exitCode(), 0);
}

} // namespace
} // namespace orvane::discovery
