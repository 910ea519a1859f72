#pragma once

#include <string>

struct sd_bus;
struct sd_bus_message;

namespace orvane::sender::mutter::testing {

// Moves mutter's pointer as a remote-desktop client does: a remote-desktop session with a screen
// cast of one monitor, and absolute motion in that monitor's coordinates. The session lives as
// long as this object. Needs the session's PipeWire (the cast's stream).
class RemotePointer {
public:
    // Starts the session and puts the pointer at (x, y) of the monitor. Throws std::runtime_error.
    RemotePointer(const std::string& connector, double x, double y);
    ~RemotePointer();
    RemotePointer(const RemotePointer&) = delete;
    RemotePointer& operator=(const RemotePointer&) = delete;

    void moveTo(double x, double y);
    // Presses and releases the left button where the pointer is, as a user's click.
    void click();

private:
    sd_bus_message* call(const char* service, const char* object, const char* interface, const char* method,
                         const char* types);
    static std::string path(sd_bus_message* reply);

    sd_bus* bus_ = nullptr;
    std::string session_;
    std::string stream_;
};

} // namespace orvane::sender::mutter::testing
