#include "settings/SettingsSync.h"

#include "settings/SharedSettingsStore.h"

namespace orvane::settings {

SettingsSync::SettingsSync(platform::Defaults& defaults, Callback send, Callback onChange)
    : defaults_(defaults)
    , lastSeen_(SharedSettingsStore::load(defaults))
    , send_(std::move(send))
    , onChange_(std::move(onChange)) {
    observer_ = defaults_.observe([this] { defaultsDidChange(); });
}

void SettingsSync::defaultsDidChange() {
    if (applying_) {
        return;
    }
    auto current = SharedSettingsStore::load(defaults_);
    if (current == lastSeen_) {
        return; // also every change to keys other than the four shared ones
    }
    lastSeen_ = current;
    if (send_) {
        send_(current);
    }
    if (onChange_) {
        onChange_(current);
    }
}

void SettingsSync::apply(const link::SharedSettings& received) {
    auto before = SharedSettingsStore::load(defaults_);
    applying_ = true;
    SharedSettingsStore::store(received, defaults_);
    applying_ = false;
    // What the store now reads back, not the received value itself: a floor outside the
    // choices (a peer may send up to 1000) is stored but reads as 20, and remembering the raw
    // value would make the next notification see a local change and send 20 back.
    lastSeen_ = SharedSettingsStore::load(defaults_);
    if (received != before && onChange_) {
        onChange_(received);
    }
}

} // namespace orvane::settings
