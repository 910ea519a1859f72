/*
 * Asks avahi-daemon for the name behind a numeric address and hands it over at most once. The
 * constructor parses the address, connects and starts the resolver; its callback claims the first
 * name found and queues the report on the event loop. addressOf cuts a peer description down to an
 * address the constructor can parse, and shortName trims the answer.
 */
#include "discovery/HostNameLookup.h"

#include "link/TransportError.h"
#include "platform/Log.h"

#include <avahi-common/address.h>
#include <avahi-common/error.h>

namespace orvane::discovery {

namespace {
const char* const lookupOperation = "DNS-SD host lookup";
}

HostNameLookup::HostNameLookup(const std::string& address, std::uint32_t interfaceIndex, Found found)
    : found_(std::move(found)) {
    AvahiAddress parsed{};
    if (address.empty() || avahi_address_parse(address.c_str(), AVAHI_PROTO_UNSPEC, &parsed) == nullptr) {
        throw link::TransportError::system(lookupOperation, AVAHI_ERR_INVALID_ADDRESS,
                                           AvahiConnection::errorText(AVAHI_ERR_INVALID_ADDRESS));
    }
    connection_ = std::make_unique<AvahiConnection>(lookupOperation, AvahiConnection::StateChange());
    resolver_ = avahi_address_resolver_new(connection_->client(), static_cast<AvahiIfIndex>(interfaceIndex),
                                           AVAHI_PROTO_UNSPEC, &parsed, AvahiLookupFlags(0), callback, this);
    // A throw here skips the destructor, but connection_ is already built and releases itself.
    if (resolver_ == nullptr) {
        const int code = connection_->lastError();
        throw link::TransportError::system(lookupOperation, code, AvahiConnection::errorText(code));
    }
}

HostNameLookup::~HostNameLookup() {
    if (resolver_ != nullptr) {
        // Runs before the members are destroyed, so the client behind connection_ still exists.
        avahi_address_resolver_free(resolver_);
    }
}

void HostNameLookup::callback(AvahiAddressResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                              const AvahiAddress*, const char* name, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<HostNameLookup*>(userdata);
    if (event != AVAHI_RESOLVER_FOUND || name == nullptr || !self->found_) {
        return; // no name: the peer stays known by its address
    }
    // Claims the callback: a moved-from function has no defined content, so the explicit reset
    // makes later events return above.
    auto found = std::move(self->found_);
    self->found_ = {};
    // Never inside Avahi's dispatch: the callee may release this lookup.
    QMetaObject::invokeMethod(
        &self->context_, [found = std::move(found), host = shortName(name)] { found(host); },
        Qt::QueuedConnection);
}

std::string HostNameLookup::addressOf(const std::string& peerDescription) {
    std::string address = peerDescription;
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find(']');
        address = close == std::string::npos ? std::string() : address.substr(1, close - 1);
    } else if (const auto colon = address.rfind(':'); colon != std::string::npos) {
        address.resize(colon);
    }
    // The interface travels separately as an index, so the zone is dropped.
    if (const auto zone = address.find('%'); zone != std::string::npos) {
        address.resize(zone);
    }
    return address;
}

std::string HostNameLookup::shortName(std::string hostName) {
    // Goes first, so that "laptop-a.local." also ends in ".local" below.
    if (!hostName.empty() && hostName.back() == '.') {
        hostName.pop_back();
    }
    const std::string local = ".local";
    // Strictly longer: a bare ".local" stays whole instead of becoming empty, and the subtraction
    // cannot wrap.
    if (hostName.size() > local.size() &&
        hostName.compare(hostName.size() - local.size(), local.size(), local) == 0) {
        hostName.resize(hostName.size() - local.size());
    }
    return hostName;
}

} // namespace orvane::discovery
