#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>

namespace orvane::sender::mutter {

// One session of mutter's screen cast (org.gnome.Mutter.ScreenCast) recording a virtual monitor:
// CreateSession, RecordVirtual with the cursor drawn into the frames, Start. The monitor's
// PipeWire node is announced by the stream's PipeWireStreamAdded signal. The session lives as long
// as this object and the bus connection; destroying it stops the session. Only on the thread that
// owns the bus.
class ScreenCastSession {
public:
    static constexpr const char* service = "org.gnome.Mutter.ScreenCast";

    // Throws CaptureError(permissionDenied) when mutter refuses the session, platform::Error for
    // any other failure. `onEnded` is called (with a reason) when mutter closes the session
    // (`closed`: GNOME's screen-sharing indicator or another program stopped it) or leaves the
    // bus, at most once.
    using EndHandler = std::function<void(const std::string& reason, bool closed)>;
    ScreenCastSession(sd_bus* bus, EndHandler onEnded);
    ~ScreenCastSession();
    ScreenCastSession(const ScreenCastSession&) = delete;
    ScreenCastSession& operator=(const ScreenCastSession&) = delete;

    // The node of the monitor's stream, once announced.
    std::optional<std::uint32_t> nodeID() const { return nodeID_; }
    bool ended() const { return ended_; }
    const std::string& sessionPath() const { return sessionPath_; }

    // Tells whether mutter grants this process screen-cast sessions: creates one and stops it.
    // Throws platform::Error when the question cannot be asked.
    static bool sessionsAllowed(sd_bus* bus);

private:
    static int onStreamAdded(sd_bus_message* message, void* data, sd_bus_error* error);
    static int onClosed(sd_bus_message* message, void* data, sd_bus_error* error);
    static int onOwnerChanged(sd_bus_message* message, void* data, sd_bus_error* error);
    void end(const std::string& reason, bool closed);

    sd_bus* bus_;
    EndHandler onEnded_;
    std::string sessionPath_;
    std::string streamPath_;
    std::optional<std::uint32_t> nodeID_;
    bool ended_ = false;
    bool stopped_ = false;
    sd_bus_slot* streamAdded_ = nullptr;
    sd_bus_slot* closed_ = nullptr;
    sd_bus_slot* ownerChanged_ = nullptr;
};

} // namespace orvane::sender::mutter
