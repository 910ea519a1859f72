/*
 * Checks how socket addresses are built, printed, changed, compared, parsed and resolved. Two
 * helpers turn literals into raw socket structures and pass them through fromSockaddr, so the
 * tests start from the same form the kernel hands out. Many checks then compare the description
 * text, where "?" is the result for an address that holds nothing usable. The link-local cases
 * need the loopback interface's index, which serves as the zone.
 */
#include "link/SocketAddress.h"
#include "link/TransportError.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvane::link {
namespace {

SocketAddress ipv4(const char* host, std::uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    // inet_pton returns 1 only for a well-formed literal, so a typing slip in a test shows up here
    // and not as a puzzling mismatch later.
    EXPECT_EQ(inet_pton(AF_INET, host, &in.sin_addr), 1) << host;
    return SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

SocketAddress ipv6(const char* host, std::uint16_t port, std::uint32_t scope = 0) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    // The scope is an interface index in host byte order, unlike the port, which needs htons.
    in6.sin6_scope_id = scope;
    EXPECT_EQ(inet_pton(AF_INET6, host, &in6.sin6_addr), 1) << host;
    return SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
}

TEST(SocketAddressDescription, NumericHostAndPort) {
    const std::uint32_t lo = if_nametoindex("lo");
    ASSERT_NE(lo, 0u);
    struct Case {
        SocketAddress address;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {ipv4("169.254.10.20", 47520), "169.254.10.20:47520"},
        {ipv4("0.0.0.0", 0), "0.0.0.0:0"},
        {SocketAddress::ipv4Loopback(65535), "127.0.0.1:65535"},
        {SocketAddress::ipv4Any(1), "0.0.0.0:1"},
        {ipv6("fd00::2", 47520), "[fd00::2]:47520"},
        {SocketAddress::ipv6Loopback(47520), "[::1]:47520"},
        {SocketAddress::ipv6Any(80), "[::]:80"},
        // The zone of a link-local host is the interface's name.
        {ipv6("fe80::1", 47520, lo), "[fe80::1%lo]:47520"},
        {SocketAddress(), "?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.address.description(), c.expected);
    }
}

TEST(SocketAddressDescription, LengthsAndFamilies) {
    // 16 and 28 are the sizes of sockaddr_in and sockaddr_in6; bind and connect expect the length
    // that fits the family.
    EXPECT_EQ(SocketAddress::ipv4Loopback(1).length(), 16u);
    EXPECT_EQ(SocketAddress::ipv4Loopback(1).family(), AF_INET);
    EXPECT_EQ(SocketAddress::ipv6Loopback(1).length(), 28u);
    EXPECT_EQ(SocketAddress::ipv6Loopback(1).family(), AF_INET6);
    EXPECT_EQ(SocketAddress().length(), 0u);
    EXPECT_EQ(SocketAddress().family(), AF_UNSPEC);
}

TEST(SocketAddressFromSockaddr, RejectsShortAndForeignAddresses) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    EXPECT_EQ(
        SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&in), sizeof in - 1).description(),
        "?");
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    // 16 bytes would do for IPv4 but not for the 28 of sockaddr_in6, so the length has to be
    // checked against the family.
    EXPECT_EQ(SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&in6), 16).description(), "?");
    sockaddr unix{};
    unix.sa_family = AF_UNIX;
    EXPECT_EQ(SocketAddress::fromSockaddr(&unix, sizeof unix).description(), "?");
    EXPECT_EQ(SocketAddress::fromSockaddr(nullptr, 0).description(), "?");
}

TEST(SocketAddressPort, SetAndScope) {
    SocketAddress v4 = ipv4("10.1.2.3", 1);
    v4.setPort(47520);
    EXPECT_EQ(v4.port(), 47520);
    EXPECT_EQ(v4.description(), "10.1.2.3:47520");
    v4.setScope(7); // no meaning for IPv4
    EXPECT_EQ(v4.scope(), 0u);

    const std::uint32_t lo = if_nametoindex("lo");
    SocketAddress v6 = ipv6("fe80::1", 5);
    // Scope 0 means no zone, so no % part is printed.
    EXPECT_EQ(v6.description(), "[fe80::1]:5");
    v6.setScope(lo);
    v6.setPort(6);
    EXPECT_EQ(v6.scope(), lo);
    EXPECT_EQ(v6.port(), 6);
    EXPECT_EQ(v6.description(), "[fe80::1%lo]:6");

    // An empty address has no family and so no port field: setting one leaves it at 0.
    SocketAddress empty;
    empty.setPort(9);
    EXPECT_EQ(empty.port(), 0);
}

TEST(SocketAddressEquality, FollowsTheDescription) {
    SocketAddress a = ipv4("169.254.10.20", 47520);
    SocketAddress b = ipv4("169.254.10.20", 47520);
    b.storage.__ss_padding[20] = 0x5a; // bytes outside the address do not count
    EXPECT_TRUE(a == b);
    // Equal addresses must hash alike, or the set below could keep both a and b.
    EXPECT_EQ(std::hash<SocketAddress>()(a), std::hash<SocketAddress>()(b));
    EXPECT_FALSE(a == ipv4("169.254.10.20", 47521));
    EXPECT_FALSE(a == ipv4("169.254.10.21", 47520));
    EXPECT_FALSE(SocketAddress::ipv4Loopback(1) == SocketAddress::ipv6Loopback(1));

    // Four addresses go in and two stay: a equals b, and the IPv6 loopback is given twice.
    std::unordered_set<SocketAddress> set{a, b, SocketAddress::ipv6Loopback(47520),
                                          SocketAddress::ipv6Loopback(47520)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(SocketAddressNumeric, ParsesNumericHostsOnly) {
    // Asserted first because the next line dereferences the result.
    ASSERT_TRUE(SocketAddress::numeric("169.254.10.20", 47520));
    EXPECT_EQ(SocketAddress::numeric("169.254.10.20", 47520)->description(), "169.254.10.20:47520");
    ASSERT_TRUE(SocketAddress::numeric("fe80::1%lo", 1));
    EXPECT_EQ(SocketAddress::numeric("fe80::1%lo", 1)->description(), "[fe80::1%lo]:1");
    EXPECT_EQ(SocketAddress::numeric("fe80::1%lo", 1)->scope(), if_nametoindex("lo"));
    EXPECT_FALSE(SocketAddress::numeric("localhost", 1));
    EXPECT_FALSE(SocketAddress::numeric("300.1.1.1", 1));
    EXPECT_FALSE(SocketAddress::numeric("", 1));
}

TEST(SocketAddressResolve, NumericAndLocalNames) {
    std::vector<SocketAddress> v4 = SocketAddress::resolve("127.0.0.1", 47520);
    // getaddrinfo lists an address once for each socket type unless the request names one, so a
    // size of 1 also rules out such repeats.
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_EQ(v4[0].description(), "127.0.0.1:47520");

    std::vector<SocketAddress> v6 = SocketAddress::resolve("::1", 80);
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(v6[0].description(), "[::1]:80");

    std::vector<SocketAddress> local = SocketAddress::resolve("localhost", 1234);
    // Whether localhost gives one family or both depends on the machine, so each result may be
    // either, but an empty list would let the loop pass unchecked.
    ASSERT_FALSE(local.empty());
    for (const SocketAddress& address : local) {
        EXPECT_TRUE(address.description() == "127.0.0.1:1234" || address.description() == "[::1]:1234")
            << address.description();
    }
}

TEST(SocketAddressResolve, UnknownNameIsUnresolvable) {
    // .invalid never resolves (RFC 6761), so no lookup can succeed by accident.
    for (const std::string host : {"no-such-host.invalid", "", "bad..name.invalid"}) {
        try {
            SocketAddress::resolve(host, 47520);
            ADD_FAILURE() << "resolved " << host;
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), TransportError::Kind::unresolvable);
            // The host is quoted as given, so the empty one leaves "Cannot resolve " with nothing
            // after it.
            EXPECT_EQ(std::string(error.what()), "Cannot resolve " + host);
        }
    }
}

} // namespace
} // namespace orvane::link
