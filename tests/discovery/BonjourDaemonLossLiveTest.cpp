// In a binary of its own: it ends the avahi-daemon of the test's side, which every other live
// test would need after it.

#include "discovery/BonjourAdvertiser.h"
#include "discovery/LiveNetwork.h"
#include "discovery/PeerProcess.h"
#include "link/TransportError.h"

#include <avahi-common/error.h>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <net/if.h>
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
        "Display Mac", 47520, if_nametoindex(network.link.c_str()), link::TXTDictionary{{"v", "1"}});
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
    EXPECT_EQ(*failure, "Bonjour register failed: " + std::string(avahi_strerror(AVAHI_ERR_DISCONNECTED)));
    // The daemon said goodbye for its records: the peer no longer sees the service.
    peer.send("browse " + network.peerLink);
    EXPECT_TRUE(peer.waitForLine(
        [&](const std::string& line) { return line == "names " + network.peerLink + " "; }, 15s));
}

} // namespace
} // namespace orvane::discovery
