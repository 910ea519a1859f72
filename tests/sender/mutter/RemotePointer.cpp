/*
 * Moves and clicks mutter's pointer over D-Bus from a test. The constructor builds a chain in
 * which each step needs the result of the one before: a remote-desktop session, its id, a screen
 * cast tied to that id, a recorded monitor and its stream. It then starts the session and waits
 * for the stream, since motion is given relative to it. moveTo and click reuse the connection and
 * the two stored paths, and a failed method call is thrown as std::runtime_error.
 */
#include "sender/mutter/RemotePointer.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <systemd/sd-bus.h>

namespace orvane::sender::mutter::testing {

namespace {

constexpr const char* remoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* remoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* screenCast = "org.gnome.Mutter.ScreenCast";
constexpr int leftButton = 0x110; // evdev's BTN_LEFT

} // namespace

RemotePointer::RemotePointer(const std::string& connector, double x, double y) {
    if (sd_bus_open_user(&bus_) < 0) {
        throw std::runtime_error("no session bus");
    }
    session_ =
        path(call(remoteDesktop, "/org/gnome/Mutter/RemoteDesktop", remoteDesktop, "CreateSession", ""));
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* id = nullptr;
    if (sd_bus_get_property_string(bus_, remoteDesktop, session_.c_str(), remoteDesktopSession, "SessionId",
                                   &error, &id) < 0) {
        sd_bus_error_free(&error);
        throw std::runtime_error("no remote-desktop session id");
    }
    // The string is allocated for the caller, so it is copied before being freed.
    const std::string sessionID = id;
    std::free(id);
    sd_bus_message* reply = nullptr;
    // The signature a{sv} is followed by the number of entries, here 1, then the key, the
    // variant's type "s" and its value.
    if (sd_bus_call_method(bus_, screenCast, "/org/gnome/Mutter/ScreenCast", screenCast, "CreateSession",
                           &error, &reply, "a{sv}", 1, "remote-desktop-session-id", "s",
                           sessionID.c_str()) < 0) {
        sd_bus_error_free(&error);
        throw std::runtime_error("no screen cast for the remote-desktop session");
    }
    const std::string castSession = path(reply);
    // The 0 is the entry count of an empty options dictionary, so nothing follows it.
    if (sd_bus_call_method(bus_, screenCast, castSession.c_str(), "org.gnome.Mutter.ScreenCast.Session",
                           "RecordMonitor", &error, &reply, "sa{sv}", connector.c_str(), 0) < 0) {
        sd_bus_error_free(&error);
        throw std::runtime_error("cannot record " + connector);
    }
    stream_ = path(reply);
    bool added = false;
    sd_bus_slot* slot = nullptr;
    // The match is set before Start, so that the signal cannot slip by unseen. The callback runs
    // inside sd_bus_process on this thread, which is why a plain bool is enough.
    sd_bus_match_signal(
        bus_, &slot, screenCast, stream_.c_str(), "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
        [](sd_bus_message*, void* data, sd_bus_error*) {
            *static_cast<bool*>(data) = true;
            return 0;
        },
        &added);
    sd_bus_message_unref(call(remoteDesktop, session_.c_str(), remoteDesktopSession, "Start", ""));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A result of 0 means nothing was left to process, and only then does the loop sleep, for at
    // most 100,000 µs, so that the deadline is looked at again.
    while (!added && std::chrono::steady_clock::now() < deadline) {
        if (sd_bus_process(bus_, nullptr) == 0) {
            sd_bus_wait(bus_, 100'000);
        }
    }
    // The callback writes to a local variable, so the match has to go before the constructor ends.
    sd_bus_slot_unref(slot);
    if (!added) {
        throw std::runtime_error("the remote-desktop stream never started");
    }
    moveTo(x, y);
}

RemotePointer::~RemotePointer() {
    sd_bus_flush_close_unref(bus_);
}

void RemotePointer::moveTo(double x, double y) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_call_method(bus_, remoteDesktop, session_.c_str(), remoteDesktopSession,
                           "NotifyPointerMotionAbsolute", &error, nullptr, "sdd", stream_.c_str(), x,
                           y) < 0) {
        // The message belongs to the error, so it is copied before the error is freed.
        const std::string text = error.message ? error.message : "failed";
        sd_bus_error_free(&error);
        throw std::runtime_error("pointer motion: " + text);
    }
}

void RemotePointer::click() {
    // 1 is the press and 0 the release. If the press fails, the exception leaves before a release
    // is sent.
    for (const int pressed : {1, 0}) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_call_method(bus_, remoteDesktop, session_.c_str(), remoteDesktopSession,
                               "NotifyPointerButton", &error, nullptr, "ib", leftButton, pressed) < 0) {
            const std::string text = error.message ? error.message : "failed";
            sd_bus_error_free(&error);
            throw std::runtime_error("pointer button: " + text);
        }
    }
}

// No arguments are passed on after `types`, so it must be a signature that needs none. The caller
// owns the reply and releases it, directly or through path().
sd_bus_message* RemotePointer::call(const char* service, const char* object, const char* interface,
                                    const char* method, const char* types) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_, service, object, interface, method, &error, &reply, types) < 0) {
        const std::string text = std::string(method) + ": " + (error.message ? error.message : "failed");
        sd_bus_error_free(&error);
        throw std::runtime_error(text);
    }
    return reply;
}

// Takes over the reply. The path read points into the message, so it is copied before the unref; a
// reply without an object path gives an empty string.
std::string RemotePointer::path(sd_bus_message* reply) {
    const char* p = nullptr;
    sd_bus_message_read(reply, "o", &p);
    std::string result = p ? p : "";
    sd_bus_message_unref(reply);
    return result;
}

} // namespace orvane::sender::mutter::testing
