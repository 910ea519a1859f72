#pragma once

#include "link/TCPStream.h"
#include "platform/WakeDescriptor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace orvane::link {

// Accepts TCP connections on one port, over IPv4 and IPv6, on its own thread "Orvane.accept".
// Without an interface it listens on 127.0.0.1 and ::1 only; with one, on that interface only.
class TCPListener {
public:
    using AcceptHandler = std::function<void(std::shared_ptr<TCPStream>)>;

    // Port 0 picks a free port, the same one for both families (see port()). Throws TransportError;
    // nothing stays open on failure. onAccept runs on the accept thread and must not destroy the listener.
    static std::unique_ptr<TCPListener>
    create(std::uint16_t port, std::optional<std::uint32_t> interfaceIndex, AcceptHandler onAccept);

    // Wakes the accept thread, which closes the listening sockets, and waits for it to end.
    ~TCPListener();
    TCPListener(const TCPListener&) = delete;
    TCPListener& operator=(const TCPListener&) = delete;

    // The port both sockets are bound to.
    std::uint16_t port() const { return port_; }

private:
    TCPListener(std::vector<int> sockets, std::unique_ptr<platform::WakeDescriptor> wake, std::uint16_t port,
                AcceptHandler onAccept);

    static void acceptLoop(std::vector<int> sockets, int wakeRead, AcceptHandler onAccept);

    const std::uint16_t port_;
    const std::unique_ptr<platform::WakeDescriptor> wake_;
    std::thread thread_;
};

} // namespace orvane::link
