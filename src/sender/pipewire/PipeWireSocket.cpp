/*
 * Finds PipeWire's socket from the environment and tries a connection that is closed at once, to
 * put into words what keeps a client from reaching it.
 */
#include "sender/pipewire/PipeWireSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvane::sender::pipewire {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string pipewireProblem() {
    std::string name = environment("PIPEWIRE_REMOTE");
    if (name.empty()) {
        name = "pipewire-0";
    }
    std::string path = name;
    // An absolute name is used as it is; another is looked up in a directory, so "pipewire-0" in
    // "/run/user/1000" gives "/run/user/1000/pipewire-0".
    if (name.front() != '/') {
        std::string dir = environment("PIPEWIRE_RUNTIME_DIR");
        if (dir.empty()) {
            dir = environment("XDG_RUNTIME_DIR");
        }
        if (dir.empty()) {
            return "no XDG_RUNTIME_DIR to find PipeWire's socket in";
        }
        path = dir + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path exactly as long as the array is refused too, because the copy below includes the
    // terminating null.
    if (path.size() >= sizeof address.sun_path) {
        return "PipeWire's socket path " + path + " is too long";
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::string("cannot make a socket: ") + std::strerror(errno);
    }
    const bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Saved at once, since close() may overwrite errno; the value is used only when the connection
    // failed.
    const int error = errno;
    ::close(fd);
    return reached ? "" : "no PipeWire at " + path + " (" + std::strerror(error) + ")";
}

} // namespace orvane::sender::pipewire
