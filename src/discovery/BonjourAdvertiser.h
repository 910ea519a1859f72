#pragma once

#include "discovery/AvahiConnection.h"
#include "link/PanelGeometry.h"
#include "link/TransportError.h"

#include <QObject>
#include <avahi-client/publish.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane::discovery {

// Advertises this machine's "_orvane._tcp" service on one interface, from creation until
// destruction or until the registration fails. It follows avahi-daemon: while the daemon cannot
// be reached nothing is advertised, and once it is back the service is registered again. Main
// thread only.
class BonjourAdvertiser {
public:
    // Renames in a row (another service has the name, then the next one too) before giving up.
    static constexpr int defaultMaximumRenames = 20;

    // Registers at once, or as soon as avahi-daemon answers. Throws
    // TransportError::system("DNS-SD register", code) with Avahi's text when there is no system
    // bus or the daemon refuses the service.
    BonjourAdvertiser(std::string name, std::uint16_t port, std::uint32_t interfaceIndex,
                      const link::TXTDictionary& txt, int maximumRenames = defaultMaximumRenames);
    // Withdraws the service.
    ~BonjourAdvertiser();
    BonjourAdvertiser(const BonjourAdvertiser&) = delete;
    BonjourAdvertiser& operator=(const BonjourAdvertiser&) = delete;

    // Replaces the TXT record. A failure is logged ("DNS-SD TXT update failed: <code>"), nothing
    // more; without a registration only later registrations carry the new record.
    void updateTXT(const link::TXTDictionary& txt);

    // The name the service goes by: the one asked for, or, after another machine turned out to
    // use it, the alternative Avahi chose ("Studio #2").
    const std::string& name() const { return name_; }
    // The network has accepted the name and the service is announced.
    bool isRegistered() const { return registered_; }
    // Called (on a later turn of the event loop) each time the registration is established,
    // with the name it went by.
    void setOnRegistered(std::function<void(const std::string&)> onRegistered);
    // Called (on a later turn of the event loop) each time avahi-daemon goes away or cannot be
    // reached (false) and each time it answers again (true); registered again, onRegistered follows.
    void setOnAvailability(std::function<void(bool reachable)> onAvailability);
    bool isReachable() const { return connection_ && connection_->isConnected(); }
    // Called once (on a later turn of the event loop) when the registration fails after
    // construction: avahi-daemon refuses it or goes away, or every name tried is taken. The same
    // error as the constructor's ("DNS-SD register failed: <Avahi's text>"), also logged. Nothing
    // is advertised afterwards; the owner releases the advertiser.
    void setOnFailed(std::function<void(const link::TransportError&)> onFailed);
    bool hasFailed() const { return failed_; }

private:
    void clientStateChanged(AvahiClientState state);
    // 0, or the Avahi error code of the step that failed.
    int registerService();
    void takeAlternativeName();
    void fail(int code);
    void reportAvailability();
    void groupStateChanged(AvahiEntryGroupState state);
    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata);

    std::string name_;
    std::uint16_t port_;
    std::uint32_t interfaceIndex_;
    std::vector<std::uint8_t> txtRecord_;
    int maximumRenames_;
    std::function<void(const std::string&)> onRegistered_;
    std::function<void(const link::TransportError&)> onFailed_;
    std::function<void(bool)> onAvailability_;
    bool reportedReachable_ = true;
    bool registered_ = false;
    bool failed_ = false;
    // Names taken by other machines since the last established registration.
    int collisions_ = 0;
    QObject context_; // queued calls to onRegistered_ die with it
    std::unique_ptr<AvahiConnection> connection_;
    AvahiEntryGroup* group_ = nullptr;
};

} // namespace orvane::discovery
