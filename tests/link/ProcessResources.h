#pragma once

#include "fakes/LiveThreads.h"
#include "link/SocketAddress.h"

#include <dirent.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace orvane::link {

// What the process holds right now, read from /proc: for checking that nothing leaks.
class ProcessResources {
public:
    // Open file descriptors, not counting the one used to list them.
    static int openDescriptors() { return entriesIn("/proc/self/fd") - 1; }

    // Threads of this process whose name is exactly name, not counting one that is exiting.
    static int threadsNamed(const std::string& name) { return fakes::liveThreadsNamed(name); }

    // This machine's addresses on interfaces other than loopback that are up (IPv6 link-local left out).
    static std::vector<SocketAddress> nonLoopbackAddresses(std::uint16_t port) {
        std::vector<SocketAddress> result;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            return result;
        }
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0 ||
                (entry->ifa_flags & IFF_UP) == 0) {
                continue;
            }
            socklen_t length =
                entry->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            SocketAddress address = SocketAddress::fromSockaddr(entry->ifa_addr, length);
            if (address.family() == AF_UNSPEC) {
                continue;
            }
            if (address.isIPv6() &&
                IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr)) {
                continue;
            }
            address.setPort(port);
            result.push_back(address);
        }
        freeifaddrs(list);
        return result;
    }

    // Index of an interface that is up and not loopback, or 0.
    static std::uint32_t nonLoopbackInterface() {
        std::uint32_t index = 0;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            return 0;
        }
        for (const ifaddrs* entry = list; entry != nullptr && index == 0; entry = entry->ifa_next) {
            if ((entry->ifa_flags & IFF_LOOPBACK) == 0 && (entry->ifa_flags & IFF_UP) != 0) {
                index = if_nametoindex(entry->ifa_name);
            }
        }
        freeifaddrs(list);
        return index;
    }

private:
    static std::vector<std::string> namesIn(const char* path) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path)) {
            while (const dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            closedir(dir);
        }
        return names;
    }
    static int entriesIn(const char* path) { return static_cast<int>(namesIn(path).size()); }
};

} // namespace orvane::link
