/*
 * Builds, parses, resolves and prints IPv4 and IPv6 addresses that share one sockaddr_storage. The
 * family stored there steers the rest: accessors ask family() first, then view the storage as the
 * matching type, and give a neutral result for an empty address. Ports are kept in network byte
 * order and converted on the way in and out. Equality and the hash go through description(), so
 * the printed text decides which addresses count as the same.
 */
#include "link/SocketAddress.h"

#include "link/TransportError.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

namespace orvane::link {

namespace {

// These four views do not check the family. The caller must have tested it, or be about to set it
// on a fresh address.
sockaddr_in* asIPv4(sockaddr_storage& storage) {
    return reinterpret_cast<sockaddr_in*>(&storage);
}
const sockaddr_in* asIPv4(const sockaddr_storage& storage) {
    return reinterpret_cast<const sockaddr_in*>(&storage);
}
sockaddr_in6* asIPv6(sockaddr_storage& storage) {
    return reinterpret_cast<sockaddr_in6*>(&storage);
}
const sockaddr_in6* asIPv6(const sockaddr_storage& storage) {
    return reinterpret_cast<const sockaddr_in6*>(&storage);
}

// The INADDR_ constants are in host byte order and need htonl, whereas an in6_addr is already in
// network order and is copied as it is in makeIPv6.
SocketAddress makeIPv4(in_addr_t hostOrder, std::uint16_t port) {
    SocketAddress address;
    sockaddr_in* in = asIPv4(address.storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(hostOrder);
    in->sin_port = htons(port);
    return address;
}

SocketAddress makeIPv6(const in6_addr& host, std::uint16_t port) {
    SocketAddress address;
    sockaddr_in6* in6 = asIPv6(address.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = host;
    in6->sin6_port = htons(port);
    return address;
}

} // namespace

SocketAddress SocketAddress::fromSockaddr(const sockaddr* address, socklen_t length) {
    SocketAddress result;
    if (address == nullptr) {
        return result;
    }
    // The length is tested against the family before copying, so a truncated address gives an
    // empty result instead of a read past its end.
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        std::memcpy(&result.storage, address, sizeof(sockaddr_in));
    } else if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        std::memcpy(&result.storage, address, sizeof(sockaddr_in6));
    }
    return result;
}

SocketAddress SocketAddress::ipv4Loopback(std::uint16_t port) {
    return makeIPv4(INADDR_LOOPBACK, port);
}

SocketAddress SocketAddress::ipv6Loopback(std::uint16_t port) {
    return makeIPv6(in6addr_loopback, port);
}

SocketAddress SocketAddress::ipv4Any(std::uint16_t port) {
    return makeIPv4(INADDR_ANY, port);
}

SocketAddress SocketAddress::ipv6Any(std::uint16_t port) {
    return makeIPv6(in6addr_any, port);
}

std::optional<SocketAddress> SocketAddress::numeric(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // AI_NUMERICHOST rules out a name lookup, so a name such as "localhost" yields none here.
    // AI_NUMERICSERV does the same for the port text.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* answers = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &answers) != 0 || answers == nullptr) {
        return std::nullopt;
    }
    SocketAddress address = fromSockaddr(answers->ai_addr, answers->ai_addrlen);
    freeaddrinfo(answers);
    if (address.family() == AF_UNSPEC) {
        return std::nullopt;
    }
    return address;
}

std::vector<SocketAddress> SocketAddress::resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type and protocol keeps the lookup from listing the same address once for
    // each kind of socket.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* answers = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &answers) != 0 || answers == nullptr) {
        throw TransportError::unresolvable(host);
    }
    std::vector<SocketAddress> result;
    for (const addrinfo* answer = answers; answer != nullptr; answer = answer->ai_next) {
        SocketAddress address = fromSockaddr(answer->ai_addr, answer->ai_addrlen);
        if (address.family() != AF_UNSPEC) {
            result.push_back(address);
        }
    }
    // The results are copies, so the system's list can be released before they are returned.
    freeaddrinfo(answers);
    return result;
}

int SocketAddress::family() const {
    if (storage.ss_family == AF_INET || storage.ss_family == AF_INET6) {
        return storage.ss_family;
    }
    // Any other family, such as AF_UNIX, is treated as empty; the switches in the methods below
    // rely on that.
    return AF_UNSPEC;
}

std::uint16_t SocketAddress::port() const {
    switch (family()) {
    case AF_INET:
        return ntohs(asIPv4(storage)->sin_port);
    case AF_INET6:
        return ntohs(asIPv6(storage)->sin6_port);
    default:
        return 0;
    }
}

// The port is part of the description, so a change here also changes equality and the hash.
// Callers that want to compare hosts alone give both sides the same port first.
void SocketAddress::setPort(std::uint16_t port) {
    switch (family()) {
    case AF_INET:
        asIPv4(storage)->sin_port = htons(port);
        break;
    case AF_INET6:
        asIPv6(storage)->sin6_port = htons(port);
        break;
    default:
        break;
    }
}

void SocketAddress::setScope(std::uint32_t interfaceIndex) {
    if (family() == AF_INET6) {
        asIPv6(storage)->sin6_scope_id = interfaceIndex;
    }
}

std::uint32_t SocketAddress::scope() const {
    return family() == AF_INET6 ? asIPv6(storage)->sin6_scope_id : 0;
}

// The system calls expect the size that belongs to the family, not the size of the whole storage.
socklen_t SocketAddress::length() const {
    switch (family()) {
    case AF_INET:
        return sizeof(sockaddr_in);
    case AF_INET6:
        return sizeof(sockaddr_in6);
    default:
        return 0;
    }
}

std::string SocketAddress::description() const {
    if (family() == AF_UNSPEC) {
        return "?";
    }
    char host[NI_MAXHOST] = {};
    // Numeric only: no lookup ever leaves the machine. The lookup adds the zone (%eth0) of link-local hosts.
    if (getnameinfo(sockaddrPointer(), length(), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return "?";
    }
    // The local string hides the method of the same name, hence the explicit this.
    std::string port = std::to_string(this->port());
    // The brackets separate the colons of the host from the one before the port, as in [::1]:80.
    if (family() == AF_INET6) {
        return "[" + std::string(host) + "]:" + port;
    }
    return std::string(host) + ":" + port;
}

} // namespace orvane::link
