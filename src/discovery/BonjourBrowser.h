#pragma once

#include "discovery/AvahiConnection.h"
#include "discovery/ServiceNameSet.h"

#include <QTimer>
#include <avahi-client/lookup.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane::discovery {

// Follows the "_orvane._tcp" services seen on one interface. Main thread only.
//
// Avahi reports services one at a time, with no sign of whether more are on their way. A change
// is therefore reported once the set has settled: when Avahi says it has delivered everything it
// knows for now (all-for-now or cache-exhausted), or when no further add or remove has come for
// settleTime. Only a set that differs from the last one reported is reported.
//
// The browse follows avahi-daemon: while the daemon cannot be reached nothing is browsed and the
// set is empty; once the daemon is back the browse starts again by itself.
class BonjourBrowser {
public:
    // All names currently present, in ascending text order.
    using OnChange = std::function<void(const std::vector<std::string>&)>;

    static constexpr std::chrono::milliseconds settleTime{50};

    // Starts browsing at once, or as soon as avahi-daemon answers. Throws
    // TransportError::system("DNS-SD browse", code) when there is no system bus or the daemon
    // refuses the browse.
    BonjourBrowser(std::uint32_t interfaceIndex, OnChange onChange);
    ~BonjourBrowser();
    BonjourBrowser(const BonjourBrowser&) = delete;
    BonjourBrowser& operator=(const BonjourBrowser&) = delete;

    // Ends the browse; no onChange follows. The owner calls it before letting the browser go.
    void stop();

    std::uint32_t interfaceIndex() const { return interfaceIndex_; }
    // Whether the daemon answers and the browse runs.
    bool isBrowsing() const { return browser_ != nullptr; }
    // Called on the main thread, from the event loop, each time the browse stops because
    // avahi-daemon went away (false) or runs again (true).
    void setOnAvailability(std::function<void(bool browsing)> onAvailability);

private:
    static void browseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char* type,
                               const char* domain, AvahiLookupResultFlags flags, void* userdata);
    void clientStateChanged(AvahiClientState state);
    void settled();
    // 0, or Avahi's error code.
    int startBrowse();
    void reportAvailability();

    std::uint32_t interfaceIndex_;
    OnChange onChange_;
    ServiceNameSet names_;
    std::vector<std::string> reported_;
    QTimer settle_;
    std::unique_ptr<AvahiConnection> connection_;
    AvahiServiceBrowser* browser_ = nullptr;
    bool stopped_ = false;
    std::function<void(bool)> onAvailability_;
    bool reportedBrowsing_ = true;
    QTimer availability_;
};

} // namespace orvane::discovery
