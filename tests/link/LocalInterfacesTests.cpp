/*
 * Checks two lookups on host strings: whether a host counts as loopback, and which interface of
 * this machine carries a numeric address. Each test walks a table and prints the host on a
 * mismatch. The second depends on the machine, so it takes the expected index from the loopback
 * interface and tries ::1 only where the kernel lists it.
 */
#include "link/LocalInterfaces.h"

#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <optional>
#include <string>

namespace orvane::link {
namespace {

TEST(LocalInterfacesTest, LoopbackHostsAreTheLoopbackNamesAndAddresses) {
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost", true}, {"::1", true},          {"127.0.0.1", true}, {"127.8.9.10", true},
        {"10.0.0.1", false}, {"169.254.3.4", false}, {"fe80::1", false},  {"localhost.example", false},
        {"", false},         {"1.127.0.0", false},   {"::ffff:1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalInterfaces::isLoopbackHost(c.host), c.loopback) << c.host;
    }
}

TEST(LocalInterfacesTest, AnAddressOfThisMachineNamesItsInterface) {
    const std::uint32_t loopback = ::if_nametoindex("lo");
    ASSERT_NE(loopback, 0u) << "no loopback interface";
    const struct {
        const char* host;
        std::optional<std::uint32_t> index;
    } cases[] = {
        {"127.0.0.1", loopback},
        {"192.0.2.77", std::nullopt}, // documentation range: no interface carries it
        {"localhost", std::nullopt},  // a name, not a numeric address
        {"not an address", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalInterfaces::interfaceOf(c.host), c.index) << c.host;
    }
    // IPv6 may be switched off on the machine; where the loopback has ::1, it is found there.
    std::ifstream inet6("/proc/net/if_inet6");
    std::string line;
    while (std::getline(inet6, line)) {
        // The kernel writes an address here as 32 hex digits without colons, so ::1 is 31 zeros
        // and a 1. Without the file the loop body never runs.
        if (line.rfind("00000000000000000000000000000001", 0) == 0) {
            EXPECT_EQ(LocalInterfaces::interfaceOf("::1"), loopback);
        }
    }
}

} // namespace
} // namespace orvane::link
