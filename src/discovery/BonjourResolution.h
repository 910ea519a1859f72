#pragma once

#include "discovery/AvahiConnection.h"
#include "discovery/ResolvedService.h"
#include "link/TransportError.h"
#include "platform/qt/CancellationToken.h"
#include "platform/qt/Task.h"

#include <QTimer>
#include <avahi-client/lookup.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace orvane::discovery {

// Resolves a service name, within a time limit, into socket addresses of both IP families and
// its TXT dictionary. Main thread only; use resolve() below.
//
// The service's host name and port come from a resolve; the addresses from browsing the host's
// A and AAAA records on the interface (Avahi reports all of them, each when it arrives). With
// both families present it finishes at once; with one, familyGrace later (the other may still
// come); at the time limit with what it has, or "Connection timed out" with nothing.
class BonjourResolution {
public:
    using Result = std::variant<ResolvedService, link::TransportError>;
    // Called exactly once. It may run inside an Avahi callback: it must not destroy the resolution.
    using Completion = std::function<void(Result)>;

    static constexpr std::chrono::milliseconds familyGrace{150};

    BonjourResolution(std::string name, std::uint32_t interfaceIndex, std::chrono::milliseconds timeout,
                      Completion completion);
    // Stops whatever still runs; the completion is not called after this.
    ~BonjourResolution();
    BonjourResolution(const BonjourResolution&) = delete;
    BonjourResolution& operator=(const BonjourResolution&) = delete;

    // Begins; a failure to begin completes at once.
    void start();
    // Ends as the time limit does: with the addresses found so far, else "Connection timed out".
    void finishAtTimeLimit();
    bool isFinished() const { return finished_; }

private:
    static void resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                                const char* type, const char* domain, const char* hostName,
                                const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                                AvahiLookupResultFlags flags, void* userdata);
    static void recordCallback(AvahiRecordBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, std::uint16_t recordClass,
                               std::uint16_t recordType, const void* rdata, std::size_t size,
                               AvahiLookupResultFlags flags, void* userdata);
    void serviceResolved(AvahiResolverEvent event, const char* hostName, std::uint16_t port,
                         AvahiStringList* txt);
    void addressFound(std::uint16_t recordType, const void* rdata, std::size_t size);
    void fail(const std::string& operation, int code);
    void finish(Result result);
    void release();

    std::string name_;
    std::uint32_t interfaceIndex_;
    std::chrono::milliseconds timeout_;
    Completion completion_;
    bool finished_ = false;
    bool addressLookupStarted_ = false;
    std::uint16_t port_ = 0;
    ResolvedService found_;
    QTimer timeLimit_;
    QTimer grace_;
    std::unique_ptr<AvahiConnection> connection_;
    AvahiServiceResolver* resolver_ = nullptr;
    AvahiRecordBrowser* ipv4Lookup_ = nullptr;
    AvahiRecordBrowser* ipv6Lookup_ = nullptr;
};

// Resolves name on the interface within timeoutSeconds: the service's addresses, IPv6 first, and
// its TXT dictionary. Throws TransportError: "DNS-SD resolve" or "DNS-SD address lookup" failures,
// or "Connection timed out" when nothing answered. Cancelling the token ends it at once with
// platform::CancellationError, whatever was found so far. Main thread.
platform::Task<ResolvedService> resolve(std::string name, std::uint32_t interfaceIndex, double timeoutSeconds,
                                        platform::CancellationToken token);

} // namespace orvane::discovery
