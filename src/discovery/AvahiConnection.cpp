/*
 * Owns one Avahi client driven by its own poll adapter, and forwards the client's state changes to
 * the owner's function. Avahi may report a state from inside avahi_client_new, when the owner has
 * no connection object yet, so forwarding starts only once construction is complete.
 */
#include "discovery/AvahiConnection.h"

#include "link/TransportError.h"

#include <avahi-common/error.h>

namespace orvane::discovery {

AvahiConnection::AvahiConnection(const std::string& operation, StateChange onState)
    : onState_(std::move(onState)) {
    int error = 0;
    client_ = avahi_client_new(poll_.api(), AvahiClientFlags(0), clientCallback, this, &error);
    if (client_ == nullptr) {
        throw link::TransportError::system(operation, error, errorText(error));
    }
    constructed_ = true;
}

AvahiConnection::~AvahiConnection() {
    if (client_ != nullptr) {
        // Freeing the client also frees every browser, resolver and group made from it, so owners
        // must release theirs first.
        avahi_client_free(client_);
    }
}

AvahiClientState AvahiConnection::state() const {
    return avahi_client_get_state(client_);
}

int AvahiConnection::lastError() const {
    return avahi_client_errno(client_);
}

std::string AvahiConnection::errorText(int code) {
    return avahi_strerror(code);
}

void AvahiConnection::clientCallback(AvahiClient*, AvahiClientState state, void* userdata) {
    auto* self = static_cast<AvahiConnection*>(userdata);
    // During avahi_client_new the owner is not ready for calls; it reads state() afterwards.
    if (self->constructed_ && self->onState_) {
        self->onState_(state);
    }
}

} // namespace orvane::discovery
