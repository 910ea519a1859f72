/*
 * Finds which network interface carries a numeric address by parsing the text, walking the
 * system's interface list and comparing each usable entry with it. Both sides are compared at port
 * 0, because equality of socket addresses includes the port. The loopback test looks at the text
 * alone and asks the system nothing.
 */
#include "link/LocalInterfaces.h"

#include "link/SocketAddress.h"

#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace orvane::link {

namespace {

// The same address, with the zone of an IPv6 address left out of the comparison.
bool sameAddress(const SocketAddress& a, const SocketAddress& b) {
    if (a == b) {
        return true;
    }
    // fe80::1 and fe80::1%eth0 have different descriptions, so the test above fails, yet their 16
    // address bytes match. With link-local addresses the first match in list order therefore wins.
    return a.isIPv6() && b.isIPv6() &&
           std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&b.storage)->sin6_addr, sizeof(in6_addr)) == 0;
}

} // namespace

std::optional<std::uint32_t> LocalInterfaces::interfaceOf(const std::string& host) {
    const auto address = SocketAddress::numeric(host, 0);
    if (!address) {
        return std::nullopt;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> found;
    for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // getifaddrs gives a null address for an interface that has none.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        const socklen_t length =
            family == AF_INET ? sizeof(sockaddr_in) : (family == AF_INET6 ? sizeof(sockaddr_in6) : 0);
        if (length == 0) {
            continue;
        }
        SocketAddress candidate = SocketAddress::fromSockaddr(entry->ifa_addr, length);
        candidate.setPort(0);
        if (sameAddress(candidate, *address)) {
            found = ::if_nametoindex(entry->ifa_name);
        }
    }
    ::freeifaddrs(list);
    return found;
}

bool LocalInterfaces::isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

} // namespace orvane::link
