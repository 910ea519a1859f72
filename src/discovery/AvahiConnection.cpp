/*
 * Owns one Avahi client and passes its state changes to the owner's callback. When following the
 * daemon, a failure queues a renewal on the Qt event loop, which frees the old client, makes
 * another and reports its state. The constructed flag mutes the owner's callback while a client is
 * being made, because Avahi can call back before the new pointer is stored.
 */
#include "discovery/AvahiConnection.h"

#include "link/TransportError.h"
#include "platform/Log.h"

#include <QTimer>
#include <avahi-common/error.h>

namespace orvane::discovery {

namespace {
// After a failure that is not the daemon's leaving (it refused us), the next client waits a little.
constexpr int retryMilliseconds = 1000;
} // namespace

AvahiConnection::AvahiConnection(const std::string& operation, StateChange onState, bool followsDaemon)
    : operation_(operation)
    , onState_(std::move(onState))
    , followsDaemon_(followsDaemon) {
    int error = 0;
    // With AVAHI_CLIENT_NO_FAIL a missing daemon yields a client in the connecting state; without
    // it, creation fails and the constructor throws.
    client_ = avahi_client_new(poll_.api(), followsDaemon_ ? AVAHI_CLIENT_NO_FAIL : AvahiClientFlags(0),
                               clientCallback, this, &error);
    if (client_ == nullptr) {
        throw link::TransportError::system(operation, error, errorText(error));
    }
    constructed_ = true;
}

AvahiConnection::~AvahiConnection() {
    // Freed in the destructor body, while the poll adapter the client uses still exists.
    if (client_ != nullptr) {
        avahi_client_free(client_);
    }
}

AvahiClientState AvahiConnection::state() const {
    return client_ ? avahi_client_get_state(client_) : AVAHI_CLIENT_CONNECTING;
}

bool AvahiConnection::isConnected() const {
    switch (state()) {
    case AVAHI_CLIENT_S_RUNNING:
    // Registering and collision concern the host name; the daemon answers in both.
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        return true;
    case AVAHI_CLIENT_FAILURE:
    case AVAHI_CLIENT_CONNECTING:
        return false;
    }
    return false;
}

int AvahiConnection::lastError() const {
    return client_ ? avahi_client_errno(client_) : lastError_;
}

std::string AvahiConnection::errorText(int code) {
    return avahi_strerror(code);
}

void AvahiConnection::clientCallback(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* self = static_cast<AvahiConnection*>(userdata);
    // A null pointer here means the callback comes from inside avahi_client_new, so it is let
    // through.
    if (self->client_ != nullptr && client != self->client_) {
        return; // a client already let go of
    }
    if (state == AVAHI_CLIENT_FAILURE && self->followsDaemon_) {
        self->lastError_ = avahi_client_errno(client);
        const bool left = self->lastError_ == AVAHI_ERR_DISCONNECTED;
        // The owner is told after the renewal is queued but before it runs, so the old client is
        // still valid while the owner drops what it made on it.
        platform::Log::info(platform::LogCategory::transport,
                            self->operation_ + ": avahi-daemon " +
                                (left ? std::string("went away; waiting for it to come back")
                                      : "failed (" + errorText(self->lastError_) + "); trying again"));
        // Never freed inside its own dispatch: a new client follows on the event loop.
        QTimer::singleShot(left ? 0 : retryMilliseconds, &self->context_, [self] { self->renew(); });
    }
    // During avahi_client_new the owner is not ready for calls; it reads state() afterwards.
    if (self->constructed_ && self->onState_) {
        self->onState_(state);
    }
}

void AvahiConnection::renew() {
    if (client_ != nullptr) {
        avahi_client_free(client_);
        // Cleared so that callbacks from the next client pass the stale-client check during its
        // creation.
        client_ = nullptr;
    }
    int error = 0;
    constructed_ = false;
    client_ = avahi_client_new(poll_.api(), AVAHI_CLIENT_NO_FAIL, clientCallback, this, &error);
    constructed_ = true;
    if (client_ == nullptr) {
        lastError_ = error;
        // Retries each second until a client can be made; the owner hears nothing of these
        // attempts.
        QTimer::singleShot(retryMilliseconds, &context_, [this] { renew(); });
        return;
    }
    // Makes up for the callbacks muted during creation, now that client() returns the new client.
    if (onState_) {
        onState_(avahi_client_get_state(client_));
    }
}

} // namespace orvane::discovery
