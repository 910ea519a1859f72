#pragma once

#include "discovery/QtAvahiPoll.h"

#include <avahi-client/client.h>
#include <functional>
#include <string>

namespace orvane::discovery {

// One client connection to avahi-daemon over the system bus, its callbacks on the main thread.
// Each advertiser, browser and resolution has its own, as each DNS-SD operation has its own
// reference.
class AvahiConnection {
public:
    using StateChange = std::function<void(AvahiClientState)>;

    // Throws TransportError::system(operation, code) with Avahi's text for the code when there
    // is no daemon to talk to. onState is called for state changes after construction only; the
    // state at the end of construction is state().
    AvahiConnection(const std::string& operation, StateChange onState);
    ~AvahiConnection();
    AvahiConnection(const AvahiConnection&) = delete;
    AvahiConnection& operator=(const AvahiConnection&) = delete;

    AvahiClient* client() const { return client_; }
    AvahiClientState state() const;
    // The code of the client's last failure.
    int lastError() const;
    // Avahi's text for an error code, e.g. "Daemon not running".
    static std::string errorText(int code);

private:
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata);

    QtAvahiPoll poll_; // outlives the client
    AvahiClient* client_ = nullptr;
    StateChange onState_;
    bool constructed_ = false;
};

} // namespace orvane::discovery
