#include "discovery/BridgeMonitor.h"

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

BridgeMonitor::BridgeMonitor(OnChange onChange, InterfaceSetting interfaceSetting, std::string sysfsNetRoot)
    : onChange_(std::move(onChange))
    , interfaceSetting_(std::move(interfaceSetting))
    , sysfsNetRoot_(std::move(sysfsNetRoot)) {
    state_ = measureNow();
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
    std::optional<BridgeState> measured = measureNow();
    if (measured == state_) {
        return; // both none, or equal
    }
    state_ = std::move(measured);
    if (onChange_) {
        onChange_(state_);
    }
}

std::optional<BridgeState> BridgeMonitor::measureNow() const {
    std::optional<std::string> configured;
    if (interfaceSetting_) {
        configured = interfaceSetting_();
    }
    return measure(findInterfaceName(sysfsNetRoot_, configured));
}

std::string BridgeMonitor::findInterfaceName(const std::string& sysfsNetRoot,
                                             const std::optional<std::string>& configured) {
    namespace fs = std::filesystem;
    std::vector<std::string> driven;
    std::error_code error;
    for (fs::directory_iterator it(sysfsNetRoot, error), end; !error && it != end; it.increment(error)) {
        std::error_code linkError;
        // device/driver links to the driver's directory, named after the driver.
        fs::path driver = fs::read_symlink(it->path() / "device" / "driver", linkError);
        if (!linkError && driver.filename() == thunderboltDriver) {
            driven.push_back(it->path().filename().string());
        }
    }
    if (!driven.empty()) {
        std::sort(driven.begin(), driven.end());
        return driven.front();
    }
    if (configured && !configured->empty()) {
        return *configured;
    }
    return defaultInterfaceName;
}

std::optional<BridgeState> BridgeMonitor::measure(const std::string& name) {
    unsigned index = if_nametoindex(name.c_str());
    if (index == 0) {
        return std::nullopt;
    }
    return BridgeState{name, index, isLinkUp(name), addresses(name)};
}

bool BridgeMonitor::isLinkUp(const std::string& name) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    close(fd);
    if (!ok) {
        return false;
    }
    // IFF_RUNNING is the operational state: the link has carrier.
    const auto flags = static_cast<unsigned>(static_cast<unsigned short>(request.ifr_flags));
    return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
}

std::vector<std::string> BridgeMonitor::addresses(const std::string& name) {
    std::vector<std::string> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return result;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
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
            result.emplace_back("?");
        }
    }
    freeifaddrs(list);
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
