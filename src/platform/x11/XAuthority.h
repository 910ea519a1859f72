#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace orvane::platform::x11 {

// One MIT-MAGIC-COOKIE-1 cookie and the authority file that carries it, so that a private X
// server admits only the clients this process lets in.
class XAuthority {
public:
    static constexpr const char* protocolName = "MIT-MAGIC-COOKIE-1";
    using Cookie = std::array<std::uint8_t, 16>;

    // A fresh random cookie.
    static XAuthority generate();
    // The first MIT-MAGIC-COOKIE-1 entry of an authority file; throws X11Error when there is none.
    static XAuthority read(const std::string& path);

    // Writes the file (mode 0600) with one entry for any host; `displayNumber` empty matches any
    // display. Throws X11Error.
    void write(const std::string& path, const std::string& displayNumber) const;

    const Cookie& cookie() const { return cookie_; }

private:
    explicit XAuthority(const Cookie& cookie)
        : cookie_(cookie) {}
    Cookie cookie_;
};

} // namespace orvane::platform::x11
