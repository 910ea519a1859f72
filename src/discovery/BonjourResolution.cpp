/*
 * Turns a service name into its TXT data and socket addresses, within a time limit. The work runs
 * in two stages: an Avahi resolver yields host name, port and TXT record, then two record lookups
 * on that host name collect IPv4 and IPv6 addresses. It ends as soon as both families are present,
 * when a short grace period after the first address runs out, at the time limit, or on an error.
 * All these paths meet in finish, which lets only the first one through and releases the Avahi
 * objects. The coroutine at the end wraps this in an awaitable call that can be cancelled.
 */
#include "discovery/BonjourResolution.h"

#include "discovery/AvahiTXT.h"
#include "discovery/BonjourService.h"
#include "discovery/TXTRecord.h"
#include "platform/CancellationError.h"
#include "platform/qt/OneShot.h"

#include <algorithm>
#include <avahi-common/defs.h>
#include <cmath>
#include <cstring>
#include <netinet/in.h>

namespace orvane::discovery {

namespace {
const char* const resolveOperation = "DNS-SD resolve";
const char* const addressOperation = "DNS-SD address lookup";
// Record types of DNS (RFC 1035, RFC 3596).
constexpr std::uint16_t recordTypeA = 1;
constexpr std::uint16_t recordTypeAAAA = 28;
constexpr std::uint16_t recordClassIN = 1;
} // namespace

BonjourResolution::BonjourResolution(std::string name, std::uint32_t interfaceIndex,
                                     std::chrono::milliseconds timeout, Completion completion)
    : name_(std::move(name))
    , interfaceIndex_(interfaceIndex)
    , timeout_(timeout)
    , completion_(std::move(completion)) {
    timeLimit_.setSingleShot(true);
    // Qt's default coarse timers may be off by about five percent; precise ones keep to the
    // millisecond.
    timeLimit_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeLimit_, &QTimer::timeout, [this] { finishAtTimeLimit(); });
    grace_.setSingleShot(true);
    grace_.setTimerType(Qt::PreciseTimer);
    // The grace timer starts only after an address was found, so found_ is a usable answer here.
    QObject::connect(&grace_, &QTimer::timeout, [this] { finish(found_); });
}

BonjourResolution::~BonjourResolution() {
    // Set first, so that nothing arriving during the teardown can call the completion.
    finished_ = true;
    release();
}

// Reports problems through the completion instead of throwing, which means the completion may run
// before start returns, for instance when the connection cannot be made.
void BonjourResolution::start() {
    try {
        connection_ = std::make_unique<AvahiConnection>(resolveOperation, [this](AvahiClientState state) {
            if (state == AVAHI_CLIENT_FAILURE) {
                fail(resolveOperation, connection_->lastError());
            }
        });
    } catch (const link::TransportError& error) {
        finish(error);
        return;
    }
    // The resolver is asked for no address, as it would give just one per answer. The record
    // lookups started in serviceResolved gather those of both families.
    resolver_ = avahi_service_resolver_new(connection_->client(), static_cast<AvahiIfIndex>(interfaceIndex_),
                                           AVAHI_PROTO_UNSPEC, name_.c_str(), BonjourService::type,
                                           BonjourService::resolveDomain, AVAHI_PROTO_UNSPEC,
                                           AVAHI_LOOKUP_NO_ADDRESS, resolveCallback, this);
    if (resolver_ == nullptr) {
        fail(resolveOperation, connection_->lastError());
        return;
    }
    timeLimit_.start(timeout_);
}

// An address found by now is still a success, even if the grace period has not ended. This also
// keeps the grace period from stretching the total time.
void BonjourResolution::finishAtTimeLimit() {
    if (!found_.addresses.empty()) {
        finish(found_);
    } else {
        finish(link::TransportError::timedOut());
    }
}

void BonjourResolution::resolveCallback(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol,
                                        AvahiResolverEvent event, const char*, const char*, const char*,
                                        const char* hostName, const AvahiAddress*, std::uint16_t port,
                                        AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    static_cast<BonjourResolution*>(userdata)->serviceResolved(event, hostName, port, txt);
}

void BonjourResolution::serviceResolved(AvahiResolverEvent event, const char* hostName, std::uint16_t port,
                                        AvahiStringList* txt) {
    if (finished_) {
        return;
    }
    // Our own decoder reads the record, from the bytes as they travelled.
    link::TXTDictionary dictionary;
    if (event == AVAHI_RESOLVER_FOUND) {
        dictionary = TXTRecord::decode(AvahiTXT::resolvedBytes(txt));
    }
    if (event != AVAHI_RESOLVER_FOUND || hostName == nullptr) {
        fail(resolveOperation, connection_->lastError());
        return;
    }
    // The resolver stays active and may answer more than once. A second pass would overwrite the
    // lookup pointers while their browsers still run, and release could no longer free them.
    if (addressLookupStarted_) {
        return; // a later answer of the resolve changes nothing
    }
    addressLookupStarted_ = true;
    // Must be set before the lookups start, because addressFound stamps this port on each address;
    // A and AAAA records carry none.
    port_ = port;
    found_.txt = std::move(dictionary);
    for (auto [lookup, type] :
         {std::pair{&ipv4Lookup_, recordTypeA}, std::pair{&ipv6Lookup_, recordTypeAAAA}}) {
        *lookup = avahi_record_browser_new(connection_->client(), static_cast<AvahiIfIndex>(interfaceIndex_),
                                           AVAHI_PROTO_UNSPEC, hostName, recordClassIN, type,
                                           AvahiLookupFlags(0), recordCallback, this);
        // If the second lookup cannot be created, fail also frees the first one, through finish
        // and release.
        if (*lookup == nullptr) {
            fail(addressOperation, connection_->lastError());
            return;
        }
    }
}

void BonjourResolution::recordCallback(AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol,
                                       AvahiBrowserEvent event, const char*, std::uint16_t recordClass,
                                       std::uint16_t recordType, const void* rdata, std::size_t size,
                                       AvahiLookupResultFlags, void* userdata) {
    // Only new records count. A lookup that fails or finds nothing ends nothing by itself; the
    // other family, the grace timer or the time limit decides.
    if (event == AVAHI_BROWSER_NEW && recordClass == recordClassIN && rdata != nullptr) {
        static_cast<BonjourResolution*>(userdata)->addressFound(recordType, rdata, size);
    }
}

void BonjourResolution::addressFound(std::uint16_t recordType, const void* rdata, std::size_t size) {
    if (finished_) {
        return;
    }
    link::SocketAddress address;
    // The length has to fit the record type, 4 bytes for A and 16 for AAAA, before the copies
    // below read that many; anything else is dropped.
    if (recordType == recordTypeA && size == 4) {
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        // The record data is already in network byte order, as sin_addr expects, so it is copied
        // without conversion.
        std::memcpy(&ipv4.sin_addr, rdata, 4);
        address = link::SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&ipv4), sizeof ipv4);
    } else if (recordType == recordTypeAAAA && size == 16) {
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        std::memcpy(&ipv6.sin6_addr, rdata, 16);
        address = link::SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&ipv6), sizeof ipv6);
        // A link-local address (fe80::/10) means nothing without the interface it is reached on.
        const auto* bytes = ipv6.sin6_addr.s6_addr;
        // The mask keeps the top two bits of the second byte, so fe80 to febf match: 0x95 & 0xc0
        // is 0x80, but 0xc0 & 0xc0 is 0xc0. A scope that is already set is kept.
        if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80 && address.scope() == 0) {
            address.setScope(interfaceIndex_);
        }
    } else {
        return;
    }
    address.setPort(port_);
    const std::string description = address.description();
    // The same address can be reported more than once, for example over both IPv4 and IPv6. The
    // comparison comes after scope and port are set, so both sides are in their final form.
    bool known =
        std::any_of(found_.addresses.begin(), found_.addresses.end(),
                    [&](const link::SocketAddress& other) { return other.description() == description; });
    if (!known) {
        found_.addresses.push_back(address);
    }
    bool hasIPv4 = std::any_of(found_.addresses.begin(), found_.addresses.end(),
                               [](const link::SocketAddress& a) { return a.isIPv4(); });
    bool hasIPv6 = std::any_of(found_.addresses.begin(), found_.addresses.end(),
                               [](const link::SocketAddress& a) { return a.isIPv6(); });
    if (hasIPv4 && hasIPv6) {
        finish(found_);
    } else if (!grace_.isActive()) {
        grace_.start(familyGrace); // the other family may still arrive
    }
}

void BonjourResolution::fail(const std::string& operation, int code) {
    finish(link::TransportError::system(operation, code, AvahiConnection::errorText(code)));
}

void BonjourResolution::finish(Result result) {
    if (finished_) {
        return; // the first finish wins
    }
    finished_ = true;
    // Stops the timers and lookups before the completion runs, so none of them can fire during or
    // after it.
    release();
    if (auto* service = std::get_if<ResolvedService>(&result)) {
        // Puts IPv6 first and keeps the order of arrival within each family: v4a, v4b, v6a becomes
        // v6a, v4a, v4b.
        std::stable_partition(service->addresses.begin(), service->addresses.end(),
                              [](const link::SocketAddress& a) { return a.isIPv6(); });
    }
    auto completion = std::move(completion_);
    if (completion) {
        completion(std::move(result));
    }
}

// Can be called repeatedly, as finish and the destructor both do; the null pointers make the
// second call do nothing. The connection is left alone, because finish may be running inside one
// of its callbacks.
void BonjourResolution::release() {
    timeLimit_.stop();
    grace_.stop();
    // Freeing these inside their own callbacks is allowed; the client itself goes with the object.
    if (ipv4Lookup_ != nullptr) {
        avahi_record_browser_free(ipv4Lookup_);
        ipv4Lookup_ = nullptr;
    }
    if (ipv6Lookup_ != nullptr) {
        avahi_record_browser_free(ipv6Lookup_);
        ipv6Lookup_ = nullptr;
    }
    if (resolver_ != nullptr) {
        avahi_service_resolver_free(resolver_);
        resolver_ = nullptr;
    }
}

platform::Task<ResolvedService> resolve(std::string name, std::uint32_t interfaceIndex, double timeoutSeconds,
                                        platform::CancellationToken token) {
    platform::OneShot<BonjourResolution::Result> outcome;
    auto deliver = [outcome](BonjourResolution::Result result) { outcome.deliver(std::move(result)); };
    // Negative limits count as zero, so 2.5 gives 2500 ms and -1 gives 0, which times out as soon
    // as the event loop gets to the timer.
    const auto timeout = std::chrono::milliseconds(std::llround(std::max(timeoutSeconds, 0.0) * 1000.0));
    // Lives in the coroutine's frame, so it stays alive while the coroutine is suspended below and
    // is destroyed on return or throw alike.
    BonjourResolution resolution(std::move(name), interfaceIndex, timeout, deliver);
    resolution.start();
    std::optional<BonjourResolution::Result> result = co_await outcome.wait(token);
    if (!result) {
        // Cancelled: addresses found so far are no answer, the caller asked to stop. The
        // resolution is released on the way out and completes nothing after that.
        throw platform::CancellationError();
    }
    // Errors travel as values through the completion and become exceptions only here, in the
    // awaiting caller's context.
    if (auto* error = std::get_if<link::TransportError>(&*result)) {
        throw *error;
    }
    co_return std::get<ResolvedService>(std::move(*result));
}

} // namespace orvane::discovery
