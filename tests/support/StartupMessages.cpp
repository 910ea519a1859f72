/*
 * Listens on an X server's root window for startup-notification messages and looks up the startup
 * identifier of a window. The constructor selects the root window's events first, because messages
 * sent before that are not delivered later. read() drains the event queue, gathers the pieces in
 * partial_ by sending window and moves finished texts to complete_, which keeps its contents
 * between calls. startupIdOf() is independent of that and asks the server through property().
 */
#include "support/StartupMessages.h"

#include "platform/x11/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstring>

namespace orvane::support {

StartupMessages::StartupMessages(const std::string& displayName, const std::string& authorityFile)
    : connection_(std::make_unique<platform::x11::X11Connection>(displayName, authorityFile)) {
    Display* display = connection_->display();
    begin_ = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    more_ = XInternAtom(display, "_NET_STARTUP_INFO", False);
    // Launchers hear the messages as property-change events of the root window.
    XSelectInput(display, connection_->root(), PropertyChangeMask);
    connection_->sync();
}

StartupMessages::~StartupMessages() = default;

const std::vector<std::string>& StartupMessages::read() {
    Display* display = connection_->display();
    connection_->sync();
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.format != 8 ||
            (event.xclient.message_type != begin_ && event.xclient.message_type != more_)) {
            continue;
        }
        std::string& text = partial_[event.xclient.window];
        if (event.xclient.message_type == begin_) {
            text.clear();
        }
        const char* bytes = event.xclient.data.b;
        // A piece holds 20 bytes and need not end in zero, hence the bounded strnlen. A
        // 25-character message arrives as 20 bytes, then 5 and the zero; one of exactly 20
        // characters ends with a piece of length 0.
        const std::size_t length = strnlen(bytes, 20);
        text.append(bytes, length);
        if (length < 20) { // the terminating zero byte is in this piece
            complete_.push_back(text);
            partial_.erase(event.xclient.window);
        }
    }
    return complete_;
}

std::string StartupMessages::property(unsigned long window, const char* name, unsigned long type) {
    Display* display = connection_->display();
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string value;
    // The limit of 1024 counts 32-bit units, so at most 4096 bytes are read. A missing property or
    // one of another type gives a count of 0 and thus an empty string.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                           &actualType, &format, &count, &after, &data) == Success &&
        data != nullptr && count > 0) {
        // Xlib hands out 32-bit items as longs.
        const std::size_t item = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        value.assign(reinterpret_cast<const char*>(data), count * item);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return value;
}

std::string StartupMessages::startupIdOf(unsigned long window) {
    connection_->sync();
    const std::string own = property(window, "_NET_STARTUP_ID", AnyPropertyType);
    if (!own.empty()) {
        return own;
    }
    // A WINDOW property comes back as one long of the client's size.
    const std::string leader = property(window, "WM_CLIENT_LEADER", XA_WINDOW);
    // Exactly one item is accepted, so the memcpy below fills the whole id; a missing leader gives
    // size 0 and ends here.
    if (leader.size() != sizeof(long)) {
        return {};
    }
    long id = 0;
    std::memcpy(&id, leader.data(), sizeof id);
    return property(static_cast<unsigned long>(id), "_NET_STARTUP_ID", AnyPropertyType);
}

} // namespace orvane::support
