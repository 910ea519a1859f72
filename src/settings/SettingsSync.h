#pragma once

#include "link/SharedSettings.h"
#include "platform/Defaults.h"

#include <functional>

namespace orvane::settings {

// Keeps the four shared settings equal on both machines without echo. Each session owns one:
// local changes to the store are sent to the peer (then applied to the running pipeline), and
// settings from the peer are written into the store and applied, but never sent back.
//
// Main thread only: the store's change notification and apply both run there.
class SettingsSync {
public:
    using Callback = std::function<void(const link::SharedSettings&)>;

    // send hands settings to the peer; onChange applies them to the running pipeline. The store
    // must outlive this object; its observation ends with it.
    SettingsSync(platform::Defaults& defaults, Callback send, Callback onChange);
    SettingsSync(const SettingsSync&) = delete;
    SettingsSync& operator=(const SettingsSync&) = delete;

    // Settings that arrived from the peer: written to the store (always), applied through
    // onChange when they differ from the stored ones, never sent.
    void apply(const link::SharedSettings& received);

    // The settings last read from, written to or sent from the store.
    const link::SharedSettings& lastSeen() const { return lastSeen_; }

private:
    void defaultsDidChange();

    platform::Defaults& defaults_;
    platform::Defaults::Observation observer_;
    link::SharedSettings lastSeen_;
    bool applying_ = false;
    Callback send_;
    Callback onChange_;
};

} // namespace orvane::settings
