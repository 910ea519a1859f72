#pragma once

#include "discovery/AvahiConnection.h"

#include <QObject>
#include <avahi-client/lookup.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvane::discovery {

// The DNS-SD host name of an address on one interface (a reverse lookup over mDNS, which
// avahi-daemon answers for the addresses it publishes), so that a peer can be named as its user
// named the machine. Main thread only; releasing the lookup ends it.
class HostNameLookup {
public:
    // Called once, from the event loop, with the host name without its ".local" ("laptop-a").
    using Found = std::function<void(const std::string& hostName)>;

    // Starts at once. Throws TransportError::system("DNS-SD host lookup", code) when avahi-daemon
    // cannot be reached or the address cannot be parsed.
    HostNameLookup(const std::string& address, std::uint32_t interfaceIndex, Found found);
    ~HostNameLookup();
    HostNameLookup(const HostNameLookup&) = delete;
    HostNameLookup& operator=(const HostNameLookup&) = delete;

    // The address of a peer description: "169.254.10.1:45918" → "169.254.10.1",
    // "[fe80::1%thunderbolt0]:45918" → "fe80::1"; empty when it has none.
    static std::string addressOf(const std::string& peerDescription);
    // "laptop-a.local" → "laptop-a"; other names as they are, without a final dot.
    static std::string shortName(std::string hostName);

private:
    static void callback(AvahiAddressResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiResolverEvent event, const AvahiAddress* address, const char* name,
                         AvahiLookupResultFlags flags, void* userdata);

    Found found_;
    std::unique_ptr<AvahiConnection> connection_;
    AvahiAddressResolver* resolver_ = nullptr;
    QObject context_; // a queued report dies with the lookup
};

} // namespace orvane::discovery
