#pragma once

namespace orvane::discovery {

// The DNS-SD service the receiver advertises and the sender looks for.
struct BonjourService {
    static constexpr const char* type = "_orvane._tcp";
    // Registration and browsing use the daemon's default domain; resolving names this one.
    static constexpr const char* resolveDomain = "local";
};

} // namespace orvane::discovery
