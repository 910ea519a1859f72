/*
 * Picks the network interface that leads to the peer and tracks its state, once at creation and
 * then on each timer tick. A measurement first chooses a name from the sysfs folder, the
 * configured setting or the default, then asks the kernel for the index, flags and addresses
 * behind that name. The result is compared with the stored state; only a difference is stored and
 * passed to the callback. The search travels along with its measurement, so that the log line for
 * an absent interface describes the very search that led to it.
 */
#include "discovery/BridgeMonitor.h"

#include "platform/Log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace orvane::discovery {

BridgeMonitor::BridgeMonitor(OnChange onChange, InterfaceSetting interfaceSetting, std::string sysfsNetRoot,
                             std::string driverPath)
    : onChange_(std::move(onChange))
    , interfaceSetting_(std::move(interfaceSetting))
    , sysfsNetRoot_(std::move(sysfsNetRoot))
    , driverPath_(std::move(driverPath)) {
    InterfaceSearch search;
    state_ = measureNow(search);
    if (!state_) {
        logAbsence(search);
    }
    // This first report runs inside the constructor, so the callback must not rely on the owner's
    // pointer to the monitor being set yet.
    if (onChange_) {
        onChange_(state_);
    }
    timer_.setInterval(1000);
    // The timer is a member: it stops with the monitor, so no tick reaches a monitor that is gone.
    QObject::connect(&timer_, &QTimer::timeout, [this] { refresh(); });
    timer_.start();
}

BridgeMonitor::~BridgeMonitor() = default;

BridgeMonitor::InterfaceSetting BridgeMonitor::setting(const platform::Defaults& defaults) {
    return [&defaults] { return defaults.text(interfaceKey); };
}

void BridgeMonitor::refresh() {
    InterfaceSearch search;
    std::optional<BridgeState> measured = measureNow(search);
    // Equality covers name, index, link and addresses, so an interface recreated under the same
    // name with a new index counts as a change.
    if (measured == state_) {
        return; // both none, or equal
    }
    // Stored before the callback runs, so that state() called from there gives the new value.
    state_ = std::move(measured);
    if (!state_) {
        logAbsence(search);
    }
    if (onChange_) {
        onChange_(state_);
    }
}

std::optional<BridgeState> BridgeMonitor::measureNow(InterfaceSearch& search) const {
    std::optional<std::string> configured;
    // Calling an empty std::function throws, so a monitor made without a setting skips straight to
    // no configured name.
    if (interfaceSetting_) {
        configured = interfaceSetting_();
    }
    search = searchInterface(sysfsNetRoot_, configured);
    return measure(search.name);
}

void BridgeMonitor::logAbsence(const InterfaceSearch& search) const {
    // With an error code, exists() does not throw; a path that cannot be examined reads as a
    // driver that is not loaded.
    std::error_code error;
    platform::Log::info(platform::LogCategory::transport,
                        absenceMessage(search, std::filesystem::exists(driverPath_, error)));
}

std::string BridgeMonitor::findInterfaceName(const std::string& sysfsNetRoot,
                                             const std::optional<std::string>& configured) {
    return searchInterface(sysfsNetRoot, configured).name;
}

BridgeMonitor::InterfaceSearch BridgeMonitor::searchInterface(const std::string& sysfsNetRoot,
                                                              const std::optional<std::string>& configured) {
    namespace fs = std::filesystem;
    InterfaceSearch search;
    std::vector<std::string> driven;
    std::error_code error;
    // A folder that cannot be opened or read further ends the loop without an exception, and the
    // choice below works with what was seen so far.
    for (fs::directory_iterator it(sysfsNetRoot, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        search.lookedAt.push_back(name);
        // Kept apart from the loop's own error: interfaces such as loopback have no driver link,
        // and that failure must not end the walk.
        std::error_code linkError;
        // device/driver links to the driver's directory, named after the driver.
        fs::path driver = fs::read_symlink(it->path() / "device" / "driver", linkError);
        if (!linkError && driver.filename() == thunderboltDriver) {
            driven.push_back(name);
        }
    }
    std::sort(search.lookedAt.begin(), search.lookedAt.end());
    if (!driven.empty()) {
        // Directory order is unspecified; sorting keeps the choice the same from one tick to the
        // next. The order is that of text, so thunderbolt10 comes before thunderbolt2.
        std::sort(driven.begin(), driven.end());
        search.name = driven.front();
        search.isThunderbolt = true;
    } else if (configured && !configured->empty()) {
        // Neither this name nor the default is checked for existence here; measure() finds that
        // out.
        search.name = *configured;
        search.isConfigured = true;
    } else {
        search.name = defaultInterfaceName;
    }
    return search;
}

std::string BridgeMonitor::absenceMessage(const InterfaceSearch& search, bool driverLoaded) {
    std::string message = "No Thunderbolt network interface: ";
    // The driver's interface was listed during the search but had no index when measured just
    // after, so it went away in between.
    if (search.isThunderbolt) {
        message += search.name + " of " + thunderboltDriver + " is gone";
    } else {
        if (search.lookedAt.empty()) {
            message += "no network interfaces to look at";
        } else {
            message += "looked at ";
            for (std::size_t i = 0; i < search.lookedAt.size(); ++i) {
                message += (i == 0 ? "" : ", ") + search.lookedAt[i];
            }
            message += std::string(", none driven by ") + thunderboltDriver;
        }
        // With eth0 and lo looked at and nothing configured, the text so far ends in "looked at
        // eth0, lo, none driven by thunderbolt-net; thunderbolt0 does not exist".
        message += "; " + search.name + (search.isConfigured ? " (" + std::string(interfaceKey) + ")" : "") +
                   " does not exist";
    }
    message += driverLoaded ? std::string("; the ") + thunderboltDriver +
                                  " driver is loaded: is the cable plugged in and the other computer on?"
                            : std::string("; the ") + thunderboltDriver + " driver is not loaded";
    return message;
}

std::optional<BridgeState> BridgeMonitor::measure(const std::string& name) {
    unsigned index = if_nametoindex(name.c_str());
    // Only a missing index means absence. An interface that is down or has no address still yields
    // a state.
    if (index == 0) {
        return std::nullopt;
    }
    return BridgeState{name, index, isLinkUp(name), addresses(name)};
}

bool BridgeMonitor::isLinkUp(const std::string& name) {
    // The socket only gives ioctl something to ask through; nothing is sent on it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    // The request starts zeroed and its last byte is left alone, so the name stays terminated even
    // when it is cut.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    close(fd);
    if (!ok) {
        return false;
    }
    // IFF_RUNNING is the operational state: the link has carrier.
    const auto flags = static_cast<unsigned>(static_cast<unsigned short>(request.ifr_flags));
    // IFF_UP alone says that the interface is enabled, which also holds with no cable plugged in.
    return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
}

std::vector<std::string> BridgeMonitor::addresses(const std::string& name) {
    std::vector<std::string> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return result;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // The list has one entry per address, for all interfaces mixed, and an entry may come
        // without an address.
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr || name != entry->ifa_name) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) {
            continue;
        }
        socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        char host[NI_MAXHOST];
        // The numeric form carries the zone of a link-local IPv6 address (fe80::1%thunderbolt0).
        if (getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) {
            result.emplace_back(host);
        } else {
            // An address that cannot be turned into text still counts as one in the state.
            result.emplace_back("?");
        }
    }
    freeifaddrs(list);
    // A fixed order keeps a mere reordering by the system from looking like a change in refresh().
    sortAddresses(result);
    return result;
}

void BridgeMonitor::sortAddresses(std::vector<std::string>& addresses) {
    std::sort(addresses.begin(), addresses.end(), [](const std::string& a, const std::string& b) {
        bool aIsIPv6 = a.find(':') != std::string::npos;
        bool bIsIPv6 = b.find(':') != std::string::npos;
        if (aIsIPv6 != bIsIPv6) {
            return !aIsIPv6;
        }
        return a < b;
    });
}

} // namespace orvane::discovery
