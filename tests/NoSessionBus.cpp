#include <cstdlib>

// No test reaches the session bus of whoever runs it, and none leaves the D-Bus library to find
// one by itself: without an address, libdbus forks a child to launch a bus (Qt's accessibility
// bridge asks for the session bus as soon as a window shows), and a child forked from a process
// with other threads can hang, and the test with it (seen under AddressSanitizer). The address
// cannot be reached; tests that need a bus start their own and point this variable at it.
namespace {

const bool noSessionBus = [] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-no-session-bus", 1);
    return true;
}();

} // namespace
