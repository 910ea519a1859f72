/*
 * Drives mutter's screen-cast D-Bus interface through the calls that start recording a virtual
 * monitor, addressing the later ones to the session path that CreateSession returned. The calls
 * block for their replies, whereas the signals are dispatched when the bus is processed and reach
 * static callbacks that get the object as their data pointer. The announced node is stored for the
 * owner to read. A Closed signal and the loss of mutter's bus name both lead to end(), whose flag
 * also decides whether destruction still sends Stop.
 */
#include "sender/mutter/ScreenCastSession.h"

#include "platform/Error.h"
#include "sender/CaptureError.h"
#include "sender/mutter/BusReply.h"

#include <cstring>
#include <systemd/sd-bus.h>

namespace orvane::sender::mutter {

namespace {

constexpr const char* screenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* screenCastInterface = "org.gnome.Mutter.ScreenCast";
constexpr const char* sessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* streamInterface = "org.gnome.Mutter.ScreenCast.Stream";
// RecordVirtual's cursor mode: drawn into the frames, so that it moves with them.
constexpr std::uint32_t cursorEmbedded = 1;

// Turns a failed step into an exception: an access-denied error from the bus becomes CaptureError,
// so that callers can tell a refusal from a breakdown, and anything else becomes platform::Error.
// Replies that cannot be read come here too.
[[noreturn]] void fail(const char* step, const BusReply& reply, int r) {
    if (sd_bus_error_has_name(&reply.error, SD_BUS_ERROR_ACCESS_DENIED)) {
        throw CaptureError(CaptureError::Code::permissionDenied);
    }
    throw platform::Error(std::string("mutter's screen cast refused ") + step + ": " + reply.errorText(r));
}

std::string createSession(sd_bus* bus) {
    BusReply reply;
    int r = sd_bus_call_method(bus, ScreenCastSession::service, screenCastPath, screenCastInterface,
                               "CreateSession", &reply.error, &reply.message, "a{sv}", 0);
    if (r < 0) {
        fail("CreateSession", reply, r);
    }
    const char* path = nullptr;
    if ((r = sd_bus_message_read(reply.message, "o", &path)) < 0) {
        fail("CreateSession", reply, r);
    }
    // The path points into the reply's message, so it is copied into the returned string while the
    // message is still held.
    return path;
}

void stopSession(sd_bus* bus, const std::string& path) {
    // No reply is awaited: the session ends whether or not anyone listens.
    sd_bus_call_method_async(bus, nullptr, ScreenCastSession::service, path.c_str(), sessionInterface, "Stop",
                             nullptr, nullptr, "");
    // The call may only be queued so far; flushing writes it out without waiting for the bus to be
    // processed again.
    sd_bus_flush(bus);
}

} // namespace

bool ScreenCastSession::sessionsAllowed(sd_bus* bus) {
    try {
        stopSession(bus, createSession(bus));
        return true;
    } catch (const CaptureError&) {
        return false;
    }
}

ScreenCastSession::ScreenCastSession(sd_bus* bus, EndHandler onEnded)
    : bus_(bus)
    , onEnded_(std::move(onEnded)) {
    try {
        // Mutter leaving the bus ends the session as surely as its Closed signal.
        int r = sd_bus_match_signal(bus_, &ownerChanged_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameOwnerChanged", onOwnerChanged, this);
        if (r < 0) {
            throw platform::Error(std::string("Cannot watch mutter on the bus: ") + std::strerror(-r));
        }
        sessionPath_ = createSession(bus_);
        r = sd_bus_match_signal(bus_, &closed_, service, sessionPath_.c_str(), sessionInterface, "Closed",
                                onClosed, this);
        if (r < 0) {
            throw platform::Error(std::string("Cannot watch the screen-cast session: ") + std::strerror(-r));
        }
        BusReply reply;
        r = sd_bus_call_method(bus_, service, sessionPath_.c_str(), sessionInterface, "RecordVirtual",
                               &reply.error, &reply.message, "a{sv}", 1, "cursor-mode", "u", cursorEmbedded);
        if (r < 0) {
            fail("RecordVirtual", reply, r);
        }
        const char* stream = nullptr;
        if ((r = sd_bus_message_read(reply.message, "o", &stream)) < 0) {
            fail("RecordVirtual", reply, r);
        }
        streamPath_ = stream;
        // Subscribed before Start, so that an announcement sent while Start is being answered is
        // not missed.
        r = sd_bus_match_signal(bus_, &streamAdded_, service, streamPath_.c_str(), streamInterface,
                                "PipeWireStreamAdded", onStreamAdded, this);
        if (r < 0) {
            throw platform::Error(std::string("Cannot watch the screen-cast stream: ") + std::strerror(-r));
        }
        BusReply started;
        r = sd_bus_call_method(bus_, service, sessionPath_.c_str(), sessionInterface, "Start", &started.error,
                               &started.message, "");
        if (r < 0) {
            fail("Start", started, r);
        }
    } catch (...) {
        // The destructor does not run when the constructor throws, so the cleanup is here. With an
        // empty path there is no session to stop, and slots not made yet are null, which unref
        // accepts.
        if (!sessionPath_.empty()) {
            stopSession(bus_, sessionPath_);
        }
        sd_bus_slot_unref(streamAdded_);
        sd_bus_slot_unref(closed_);
        sd_bus_slot_unref(ownerChanged_);
        throw;
    }
}

ScreenCastSession::~ScreenCastSession() {
    // The slots go first, so that no callback can reach a destroyed object or report a Closed that
    // follows its own Stop.
    sd_bus_slot_unref(streamAdded_);
    sd_bus_slot_unref(closed_);
    sd_bus_slot_unref(ownerChanged_);
    if (!ended_) {
        stopSession(bus_, sessionPath_);
    }
}

void ScreenCastSession::end(const std::string& reason, bool closed) {
    if (ended_) {
        return;
    }
    // Set before the handler runs, so that ended() is already true inside it and a second sign of
    // the end is ignored.
    ended_ = true;
    if (onEnded_) {
        onEnded_(reason, closed);
    }
}

int ScreenCastSession::onStreamAdded(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<ScreenCastSession*>(data);
    std::uint32_t node = 0;
    if (sd_bus_message_read(message, "u", &node) >= 0) {
        self->nodeID_ = node;
    }
    return 0;
}

int ScreenCastSession::onClosed(sd_bus_message*, void* data, sd_bus_error*) {
    static_cast<ScreenCastSession*>(data)->end("mutter closed the screen-cast session", true);
    return 0;
}

int ScreenCastSession::onOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    // Changes of other bus names arrive here too, hence the comparison. Only an empty new owner
    // counts as leaving; mutter gaining an owner is ignored.
    if (sd_bus_message_read(message, "sss", &name, &before, &after) >= 0 && name &&
        std::strcmp(name, service) == 0 && (!after || !*after)) {
        static_cast<ScreenCastSession*>(data)->end("mutter left the session bus", false);
    }
    return 0;
}

} // namespace orvane::sender::mutter
