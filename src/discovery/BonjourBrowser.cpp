/*
 * Keeps the set of service names seen on one interface and reports it once it has stopped
 * changing. Avahi's browse events edit names_ and start the settle_ timer, whose timeout compares
 * the sorted names with the last report and calls onChange if they differ. Client states start the
 * browse again when the daemon returns and clear the set when it fails. A second timer,
 * availability_, reports whether the browse runs. Both timers move the owner's callbacks out of
 * Avahi's dispatch.
 */
#include "discovery/BonjourBrowser.h"

#include "discovery/BonjourService.h"
#include "link/TransportError.h"
#include "platform/Log.h"

namespace orvane::discovery {

using platform::Log;
using platform::LogCategory;

namespace {
const char* const browseOperation = "DNS-SD browse";
}

BonjourBrowser::BonjourBrowser(std::uint32_t interfaceIndex, OnChange onChange)
    : interfaceIndex_(interfaceIndex)
    , onChange_(std::move(onChange)) {
    settle_.setSingleShot(true);
    // Reports leave from the event loop, never from inside Avahi's dispatch, so that onChange
    // may stop or destroy the browser.
    QObject::connect(&settle_, &QTimer::timeout, [this] { settled(); });
    availability_.setSingleShot(true);
    QObject::connect(&availability_, &QTimer::timeout, [this] { reportAvailability(); });
    connection_ = std::make_unique<AvahiConnection>(
        browseOperation, [this](AvahiClientState state) { clientStateChanged(state); }, true);
    // Any connected state will do, unlike for registration, because browsing does not depend on
    // the daemon having settled its own host name.
    if (connection_->isConnected()) {
        if (int code = startBrowse(); code != 0) {
            throw link::TransportError::system(browseOperation, code, AvahiConnection::errorText(code));
        }
    } else {
        Log::error(LogCategory::transport,
                   std::string(browseOperation) + ": " + AvahiConnection::daemonMissingText);
        // The flag starts as true; false records that no browse runs yet, so the first start
        // counts as a change.
        reportedBrowsing_ = false;
    }
}

int BonjourBrowser::startBrowse() {
    browser_ = avahi_service_browser_new(connection_->client(), static_cast<AvahiIfIndex>(interfaceIndex_),
                                         AVAHI_PROTO_UNSPEC, BonjourService::type, nullptr,
                                         AvahiLookupFlags(0), browseCallback, this);
    return browser_ == nullptr ? connection_->lastError() : 0;
}

void BonjourBrowser::setOnAvailability(std::function<void(bool browsing)> onAvailability) {
    onAvailability_ = std::move(onAvailability);
}

void BonjourBrowser::reportAvailability() {
    const bool browsing = isBrowsing();
    // Compares the state at the time the timer fires. A browse lost and started again before that
    // goes unreported.
    if (browsing == reportedBrowsing_ || stopped_) {
        return;
    }
    reportedBrowsing_ = browsing;
    if (auto callback = onAvailability_) {
        callback(browsing); // may destroy this browser: touch nothing afterwards
    }
}

BonjourBrowser::~BonjourBrowser() {
    stop();
}

void BonjourBrowser::stop() {
    // The connection lives on until destruction and can still deliver client states; this flag
    // makes clientStateChanged ignore them, so that no new browse starts.
    stopped_ = true;
    onChange_ = {};
    onAvailability_ = {};
    settle_.stop();
    availability_.stop();
    // Setting the pointer to null after the free lets stop run twice, as it does when the owner
    // calls it and the destructor follows.
    if (browser_ != nullptr) {
        avahi_service_browser_free(browser_);
        browser_ = nullptr;
    }
}

void BonjourBrowser::browseCallback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                                    AvahiBrowserEvent event, const char* name, const char*, const char*,
                                    AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<BonjourBrowser*>(userdata);
    if (self->stopped_) {
        return;
    }
    switch (event) {
    case AVAHI_BROWSER_NEW:
    case AVAHI_BROWSER_REMOVE:
        if (name == nullptr) {
            return;
        }
        if (event == AVAHI_BROWSER_NEW) {
            // The browse covers IPv4 and IPv6, so one service can be announced once for each.
            // Interface and protocol tell these sightings apart, and a removal names the one that
            // ended.
            self->names_.add(name, {interface, protocol});
        } else {
            self->names_.remove(name, {interface, protocol});
        }
        // Starting a running timer restarts it. Adds at 0, 30 and 60 ms lead to one report at 110
        // ms, not three.
        self->settle_.start(settleTime); // more may be on the way
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        // Replaces a pending settle time with a timeout on the next turn of the event loop.
        self->settle_.start(0);
        break;
    case AVAHI_BROWSER_FAILURE:
        break; // a failed callback is ignored
    }
}

void BonjourBrowser::clientStateChanged(AvahiClientState state) {
    if (stopped_) {
        return;
    }
    switch (state) {
    case AVAHI_CLIENT_FAILURE:
        // The daemon is gone, and with it everything it had seen; the client that goes takes the
        // browse with it.
        Log::error(LogCategory::transport, std::string(browseOperation) + " failed: " +
                                               AvahiConnection::errorText(connection_->lastError()));
        // Not freed here, since the failed client owns it; the null also tells the running states
        // below to start a new browse.
        browser_ = nullptr;
        names_.clear();
        // Lets settled report the empty set, if the last report had names in it.
        settle_.start(0);
        break;
    case AVAHI_CLIENT_CONNECTING:
        browser_ = nullptr;
        break;
    case AVAHI_CLIENT_S_RUNNING:
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        if (browser_ == nullptr) {
            if (int code = startBrowse(); code != 0) {
                Log::error(LogCategory::transport,
                           std::string(browseOperation) + " failed: " + AvahiConnection::errorText(code));
            } else {
                Log::info(LogCategory::transport, std::string(browseOperation) + ": avahi-daemon is back");
            }
        }
        break;
    }
    availability_.start(0); // from the event loop: the owner may destroy the browser
}

void BonjourBrowser::settled() {
    std::vector<std::string> names = names_.sortedNames();
    // A service that leaves and returns within the settle time changes nothing here. reported_
    // starts empty, so a first settling without services is not reported either.
    if (names == reported_ || !onChange_) {
        return;
    }
    // Stored before the call, because the members may be gone once the callback returns.
    reported_ = names;
    auto callback = onChange_; // onChange may destroy this browser: touch nothing afterwards
    callback(names);
}

} // namespace orvane::discovery
