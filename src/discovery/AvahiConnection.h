#pragma once

#include "discovery/QtAvahiPoll.h"

#include <QObject>
#include <avahi-client/client.h>
#include <functional>
#include <string>

namespace orvane::discovery {

// One client connection to avahi-daemon over the system bus, its callbacks on the main thread.
// Each advertiser, browser and resolution has its own, as each DNS-SD operation has its own
// reference.
//
// One that follows the daemon outlives it: without a daemon it waits in the connecting state,
// and when the daemon goes away it reports the failure, frees the client (and with it every
// browser and entry group made on it: the owner forgets them in its failure callback) and waits
// for the daemon to come back with a new client, whose states it reports from connecting on.
class AvahiConnection {
public:
    using StateChange = std::function<void(AvahiClientState)>;

    // What the owner should tell the user while the daemon cannot be reached.
    static constexpr const char* daemonMissingText =
        "DNS-SD is not running (avahi-daemon): start it with systemctl enable --now avahi-daemon";

    // Throws TransportError::system(operation, code) with Avahi's text for the code when there
    // is no daemon to talk to (following the daemon: only when there is no system bus). onState
    // is called for state changes after construction only; the state at the end of construction
    // is state().
    AvahiConnection(const std::string& operation, StateChange onState, bool followsDaemon = false);
    ~AvahiConnection();
    AvahiConnection(const AvahiConnection&) = delete;
    AvahiConnection& operator=(const AvahiConnection&) = delete;

    // Null only while a following connection makes its next client.
    AvahiClient* client() const { return client_; }
    AvahiClientState state() const;
    // Whether the daemon answers: the client is in one of the server states.
    bool isConnected() const;
    // The code of the client's last failure.
    int lastError() const;
    // Avahi's text for an error code, e.g. "Daemon not running".
    static std::string errorText(int code);

private:
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata);
    void renew();

    QtAvahiPoll poll_; // outlives the client
    std::string operation_;
    AvahiClient* client_ = nullptr;
    StateChange onState_;
    bool followsDaemon_;
    bool constructed_ = false;
    int lastError_ = 0;
    QObject context_; // a renewal queued for later dies with it
};

} // namespace orvane::discovery
