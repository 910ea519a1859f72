/*
 * Publishes one service through an Avahi entry group and keeps it published while the daemon comes
 * and goes. Client states drive it from above: the running state registers the service, a host
 * name change empties the group, and a lost client means the group is forgotten. Group states then
 * tell whether the network accepted the name, and a collision leads to a rename and another
 * registration. Results reach the owner through calls queued on context_, so no owner code runs
 * inside an Avahi callback. Once failed_ is set, later states are ignored and the advertiser does
 * not recover.
 */
#include "discovery/BonjourAdvertiser.h"

#include "discovery/AvahiTXT.h"
#include "discovery/BonjourService.h"
#include "discovery/TXTRecord.h"
#include "link/TransportError.h"
#include "platform/Log.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

namespace orvane::discovery {

using platform::Log;
using platform::LogCategory;

namespace {
const char* const registerOperation = "DNS-SD register";
} // namespace

BonjourAdvertiser::BonjourAdvertiser(std::string name, std::uint16_t port, std::uint32_t interfaceIndex,
                                     const link::TXTDictionary& txt, int maximumRenames)
    : name_(std::move(name))
    , port_(port)
    , interfaceIndex_(interfaceIndex)
    , txtRecord_(TXTRecord::encode(txt))
    , maximumRenames_(maximumRenames) {
    connection_ = std::make_unique<AvahiConnection>(
        registerOperation, [this](AvahiClientState state) { clientStateChanged(state); }, true);
    // While the daemon is still establishing its host name, registration waits for it.
    if (connection_->state() == AVAHI_CLIENT_S_RUNNING) {
        if (int code = registerService(); code < 0) {
            throw link::TransportError::system(registerOperation, code, AvahiConnection::errorText(code));
        }
    } else if (!connection_->isConnected()) {
        Log::error(LogCategory::transport,
                   std::string(registerOperation) + ": " + AvahiConnection::daemonMissingText);
        // The flag starts as true. Setting it to false here makes the daemon's arrival count as a
        // change, so that it gets reported.
        reportedReachable_ = false;
    }
}

void BonjourAdvertiser::setOnAvailability(std::function<void(bool reachable)> onAvailability) {
    onAvailability_ = std::move(onAvailability);
}

void BonjourAdvertiser::reportAvailability() {
    // Never inside Avahi's dispatch: the callee may destroy this advertiser.
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            // Read when the queued call runs, not when it was queued. If the daemon drops out and
            // is back before this turn, the value equals the last one reported and the owner hears
            // nothing.
            const bool reachable = isReachable();
            if (failed_ || reachable == reportedReachable_) {
                return;
            }
            reportedReachable_ = reachable;
            // The copy keeps the function object alive while it runs, even if the callee destroys
            // the advertiser and onAvailability_ with it.
            if (auto callback = onAvailability_) {
                callback(reachable);
            }
        },
        Qt::QueuedConnection);
}

BonjourAdvertiser::~BonjourAdvertiser() {
    if (group_ != nullptr) {
        avahi_entry_group_free(group_); // withdraws the service
    }
    // The client goes after the group: freeing an Avahi client frees its groups too, so the other
    // order would leave group_ dangling for the call above.
    connection_.reset();
}

void BonjourAdvertiser::setOnRegistered(std::function<void(const std::string&)> onRegistered) {
    onRegistered_ = std::move(onRegistered);
}

void BonjourAdvertiser::setOnFailed(std::function<void(const link::TransportError&)> onFailed) {
    onFailed_ = std::move(onFailed);
}

void BonjourAdvertiser::fail(int code) {
    if (failed_) {
        return;
    }
    // Set before the group is reset, so that client and group callbacks arriving from here on are
    // dropped.
    failed_ = true;
    registered_ = false;
    if (group_ != nullptr) {
        avahi_entry_group_reset(group_); // withdraws whatever is still announced
    }
    const std::string text = AvahiConnection::errorText(code);
    Log::error(LogCategory::transport, std::string(registerOperation) + " failed: " + text);
    // Never inside Avahi's dispatch: the callee destroys this advertiser.
    QMetaObject::invokeMethod(
        &context_,
        [this, code, text] {
            // Looked up at delivery, so a callback set after the failure but before this turn of
            // the event loop still receives it.
            if (auto callback = onFailed_) {
                callback(link::TransportError::system(registerOperation, code, text));
            }
        },
        Qt::QueuedConnection);
}

// Adds the service to the group, which is created on first use, and commits it. A result of 0
// means only that the daemon took the request; whether the name holds on the network arrives later
// in groupStateChanged.
int BonjourAdvertiser::registerService() {
    if (group_ == nullptr) {
        group_ = avahi_entry_group_new(connection_->client(), groupCallback, this);
        if (group_ == nullptr) {
            return connection_->lastError();
        }
    }
    // Handles names already taken on this machine, which Avahi reports directly from the add call.
    // With maximumRenames_ at 20, up to 21 names are tried: the collision at renames == 20 is
    // returned as the error. The count starts afresh on each call and is separate from
    // collisions_.
    for (int renames = 0;; ++renames) {
        AvahiTXT::List txt = AvahiTXT::fromBytes(txtRecord_);
        // The null domain and host stand for Avahi's defaults, the default domain and this
        // machine's own host name.
        int code = avahi_entry_group_add_service_strlst(
            group_, static_cast<AvahiIfIndex>(interfaceIndex_), AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
            name_.c_str(), BonjourService::type, nullptr, nullptr, port_, txt.get());
        if (code == AVAHI_ERR_COLLISION && renames < maximumRenames_) {
            takeAlternativeName(); // a service of this machine has the name already
            continue;
        }
        if (code < 0) {
            return code;
        }
        return avahi_entry_group_commit(group_);
    }
}

void BonjourAdvertiser::takeAlternativeName() {
    char* alternative = avahi_alternative_service_name(name_.c_str());
    Log::info(LogCategory::transport,
              "DNS-SD name " + name_ + " is taken; registering as " + std::string(alternative));
    // Assigning copies the text, so Avahi's buffer can be released with avahi_free, the
    // counterpart of its allocator. The new name stays for all later registrations, including
    // those after a daemon restart.
    name_ = alternative;
    avahi_free(alternative);
}

void BonjourAdvertiser::clientStateChanged(AvahiClientState state) {
    if (failed_) {
        return;
    }
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        // Covers a fresh client (no group) and a group emptied by a host name change. A group that
        // still holds entries is left alone, since adding the same service again would collide
        // with itself.
        if (group_ == nullptr || avahi_entry_group_is_empty(group_)) {
            if (int code = registerService(); code < 0) {
                fail(code);
            }
        }
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The daemon is (re)establishing its host name: our records follow once it runs.
        registered_ = false;
        // The reset empties the group but keeps it for reuse; the running state recognises the
        // empty group and registers again.
        if (group_ != nullptr) {
            avahi_entry_group_reset(group_);
        }
        break;
    case AVAHI_CLIENT_FAILURE:
        // The daemon went away (or dropped us): nothing is advertised until it is back. The
        // client that goes takes the entry group with it.
        Log::error(LogCategory::transport, std::string(registerOperation) + " failed: " +
                                               AvahiConnection::errorText(connection_->lastError()));
        registered_ = false;
        // With null here, registerService creates a new group on the next client instead of using
        // one that is gone.
        group_ = nullptr;
        break;
    case AVAHI_CLIENT_CONNECTING:
        registered_ = false;
        group_ = nullptr;
        break;
    }
    reportAvailability();
}

void BonjourAdvertiser::groupCallback(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata) {
    auto* self = static_cast<BonjourAdvertiser*>(userdata);
    // avahi_entry_group_new may report the new group's state before it returns.
    if (self->group_ != nullptr && !self->failed_) {
        self->groupStateChanged(state);
    }
}

void BonjourAdvertiser::groupStateChanged(AvahiEntryGroupState state) {
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        registered_ = true;
        collisions_ = 0;
        // The name is copied into the queued call now, because a collision may change name_ before
        // the call runs.
        if (onRegistered_) {
            // Never inside Avahi's dispatch: the callee may destroy this advertiser.
            QMetaObject::invokeMethod(
                &context_,
                [this, name = name_] {
                    auto callback = onRegistered_;
                    callback(name);
                },
                Qt::QueuedConnection);
        }
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Another machine on the link uses the name.
        registered_ = false;
        // Counts collisions in a row, as an established registration sets the count back to 0.
        // With a maximum of 20, the first 20 collisions each bring a rename and the 21st fails.
        if (++collisions_ > maximumRenames_) {
            fail(AVAHI_ERR_COLLISION);
            break;
        }
        takeAlternativeName();
        // The group still holds the records under the old name, so it has to be emptied before the
        // service is added under the new one.
        avahi_entry_group_reset(group_);
        if (int code = registerService(); code < 0) {
            fail(code);
        }
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        // The daemon refused the records.
        fail(avahi_client_errno(avahi_entry_group_get_client(group_)));
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

void BonjourAdvertiser::updateTXT(const link::TXTDictionary& txt) {
    txtRecord_ = TXTRecord::encode(txt);
    if (failed_ || group_ == nullptr || avahi_entry_group_is_empty(group_)) {
        return;
    }
    AvahiTXT::List list = AvahiTXT::fromBytes(txtRecord_);
    // Avahi finds the service to update by interface, protocol, name and type, so these must stay
    // the same as in registerService. name_ is the current name, after any renames.
    int code = avahi_entry_group_update_service_txt_strlst(
        group_, static_cast<AvahiIfIndex>(interfaceIndex_), AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
        name_.c_str(), BonjourService::type, nullptr, list.get());
    if (code < 0) {
        Log::error(LogCategory::transport, "DNS-SD TXT update failed: " + std::to_string(code));
    }
}

} // namespace orvane::discovery
