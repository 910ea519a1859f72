#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace orvane::link {

// An IPv4 or IPv6 socket address. Two addresses are equal when their descriptions are.
struct SocketAddress {
    sockaddr_storage storage{};

    // An empty address (no family); its description is "?".
    SocketAddress() = default;

    // Copies an IPv4 (16-byte) or IPv6 (28-byte) address; anything else gives an empty address.
    static SocketAddress fromSockaddr(const sockaddr* address, socklen_t length);
    static SocketAddress ipv4Loopback(std::uint16_t port);
    static SocketAddress ipv6Loopback(std::uint16_t port);
    static SocketAddress ipv4Any(std::uint16_t port);
    static SocketAddress ipv6Any(std::uint16_t port);
    // A numeric host ("169.254.10.20", "fe80::1%eth0"); none when it is not a numeric address.
    static std::optional<SocketAddress> numeric(const std::string& host, std::uint16_t port);

    // Every IPv4 and IPv6 answer of the system's lookup, in its order. Throws
    // TransportError::unresolvable when the lookup fails or gives nothing.
    static std::vector<SocketAddress> resolve(const std::string& host, std::uint16_t port);

    // AF_INET, AF_INET6 or AF_UNSPEC.
    int family() const;
    std::uint16_t port() const;
    void setPort(std::uint16_t port);
    // The IPv6 scope (interface index) that link-local addresses need; ignored for IPv4.
    void setScope(std::uint32_t interfaceIndex);
    std::uint32_t scope() const;
    bool isIPv4() const { return family() == AF_INET; }
    bool isIPv6() const { return family() == AF_INET6; }

    const sockaddr* sockaddrPointer() const { return reinterpret_cast<const sockaddr*>(&storage); }
    // 16 for IPv4, 28 for IPv6, 0 for an empty address.
    socklen_t length() const;

    // "169.254.10.20:47520", "[fe80::1%bridge0]:47520", or "?".
    std::string description() const;

    bool operator==(const SocketAddress& other) const { return description() == other.description(); }
};

} // namespace orvane::link

template <> struct std::hash<orvane::link::SocketAddress> {
    std::size_t operator()(const orvane::link::SocketAddress& address) const {
        return std::hash<std::string>()(address.description());
    }
};
