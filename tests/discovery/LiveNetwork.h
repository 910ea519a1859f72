#pragma once

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace orvane::discovery::testing {

// The setup of run-with-avahi.sh, read from its environment variables.
struct LiveNetwork {
    std::string netns;     // where the test runs (side A)
    std::string peerNetns; // side B
    std::string peerBus;   // D-Bus address of side B's system bus
    std::string link;      // A's end of pair 0 (its peer is peerLink)
    std::string peerLink;
    std::string otherLink;     // A's end of pair 1
    std::string otherPeerLink; // IPv4 only
    std::string peerIPv4;      // address of peerLink
    std::string otherPeerIPv4; // address of otherPeerLink

    // None, with the reason in `why`, when the tests do not run inside the harness.
    static std::optional<LiveNetwork> current(std::string& why);
};

// Runs a shell command line; true when it exits with 0.
bool shell(const std::string& command);

// Skips the current test unless it runs inside the namespaces of run-with-avahi.sh.
#define ORVANE_REQUIRE_LIVE_NETWORK(network)                                                                 \
    std::string whyUnavailable_;                                                                             \
    auto network##Optional_ = ::orvane::discovery::testing::LiveNetwork::current(whyUnavailable_);           \
    if (!network##Optional_) {                                                                               \
        GTEST_SKIP() << whyUnavailable_;                                                                     \
    }                                                                                                        \
    [[maybe_unused]] const ::orvane::discovery::testing::LiveNetwork& network = *network##Optional_

// Skips the current test when orvane-link (the test binary's ORVANE_LINK_TOOL) is not built.
#define ORVANE_REQUIRE_LINK_TOOL()                                                                           \
    do {                                                                                                     \
        if (!std::filesystem::exists(ORVANE_LINK_TOOL)) {                                                    \
            GTEST_SKIP() << "orvane-link is not built (" << ORVANE_LINK_TOOL << ")";                         \
        }                                                                                                    \
    } while (false)

// This process's environment for an orvane-link it starts: Qt without a display, and a settings
// folder of the test's own.
QProcessEnvironment toolEnvironment(const QString& configHome);

// A fixture with a Qt application whose event loop the test turns by hand.
class QtLoopTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the event loop for this long.
    static void spinFor(std::chrono::milliseconds duration);
    // Runs the event loop until the condition holds or the time is up; returns the condition.
    static bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

private:
    int argc_ = 1;
    char name_[16] = "tests_discovery";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

} // namespace orvane::discovery::testing
