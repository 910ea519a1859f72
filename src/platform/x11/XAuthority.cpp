/*
 * Makes, reads and writes X authority files holding a 16-byte cookie. Reading loads the whole file
 * and walks its entries until one has the expected protocol name and a cookie of the right length.
 * Writing builds a single wildcard entry in memory, puts it in a temporary file and renames that
 * into place. Failures are thrown as X11Error.
 */
#include "platform/x11/XAuthority.h"

#include "platform/x11/X11Error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace orvane::platform::x11 {

namespace {

// Entries of an authority file: family, address, display number, protocol name and data, each
// string with a big-endian 16-bit length in front.
constexpr std::uint16_t familyWild = 0xFFFF;

// High byte first whatever the machine's byte order: 18 becomes 0x00 0x12.
void putShort(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The size must not exceed 65535, because the length in front has 16 bits.
void putCounted(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
    putShort(out, static_cast<std::uint16_t>(size));
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

std::string errnoText(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

} // namespace

XAuthority XAuthority::generate() {
    Cookie cookie{};
    std::size_t filled = 0;
    // getrandom() may deliver less than asked or be interrupted: after 10 of 16 bytes, the next
    // call asks for the remaining 6 at offset 10.
    while (filled < cookie.size()) {
        const ssize_t got = getrandom(cookie.data() + filled, cookie.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw X11Error(std::string("Could not make an X authority cookie: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return XAuthority(cookie);
}

XAuthority XAuthority::read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw X11Error(errnoText("Could not read", path));
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);

    std::size_t at = 0;
    // Reads one length-prefixed string and moves past it, or returns false when the prefix or the
    // string would run beyond the data. The bytes 00 02 61 62 give "ab" and advance by 4. The view
    // points into bytes, which must not change while it is in use.
    auto counted = [&](std::string_view& out) {
        if (at + 2 > bytes.size()) {
            return false;
        }
        const std::size_t size = (std::size_t{bytes[at]} << 8) | bytes[at + 1];
        at += 2;
        if (at + size > bytes.size()) {
            return false;
        }
        out = std::string_view(reinterpret_cast<const char*>(bytes.data() + at), size);
        at += size;
        return true;
    };
    while (at + 2 <= bytes.size()) {
        at += 2; // family
        std::string_view address, number, name, data;
        // A cut-off entry ends the search, since the start of the next one cannot be found.
        if (!counted(address) || !counted(number) || !counted(name) || !counted(data)) {
            break;
        }
        // Family, address and display number are not compared, so the first entry of this protocol
        // wins. The length check also keeps the copy below within the entry's data.
        if (name == protocolName && data.size() == std::tuple_size_v<Cookie>) {
            Cookie cookie{};
            std::memcpy(cookie.data(), data.data(), cookie.size());
            return XAuthority(cookie);
        }
    }
    throw X11Error("No X authority cookie in " + path);
}

void XAuthority::write(const std::string& path, const std::string& displayNumber) const {
    std::vector<std::uint8_t> entry;
    // With an empty display number the entry takes 44 bytes: 2 for the family, 2 for the empty
    // address, 2 for the empty number, 20 for the name and 18 for the cookie.
    putShort(entry, familyWild);
    putCounted(entry, "", 0);
    putCounted(entry, displayNumber.data(), displayNumber.size());
    putCounted(entry, protocolName, std::strlen(protocolName));
    putCounted(entry, cookie_.data(), cookie_.size());

    // Written beside the target and renamed over it, so that a reader never sees half a file.
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw X11Error(errnoText("Could not write", temporary));
    }
    std::size_t written = 0;
    while (written < entry.size()) {
        // write() may take only part of the entry; the loop goes on from the first byte not yet
        // written.
        const ssize_t put = ::write(fd, entry.data() + written, entry.size() - written);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // Built before close() and unlink(), which may change errno.
            const std::string text = errnoText("Could not write", temporary);
            ::close(fd);
            ::unlink(temporary.c_str());
            throw X11Error(text);
        }
        written += static_cast<std::size_t>(put);
    }
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string text = errnoText("Could not write", path);
        ::unlink(temporary.c_str());
        throw X11Error(text);
    }
}

} // namespace orvane::platform::x11
