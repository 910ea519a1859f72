/*
 * Measures a display's refresh with a chain of Present notifications: each one that arrives is
 * timed against the one before and then orders the next. start opens the connection, sends the
 * first order and leaves the rest to a thread in run; stop wakes that thread, joins it and only
 * then closes the connection. The connection is fully set up before the thread begins and is not
 * touched elsewhere until the join, so it needs no lock.
 */
#include "receiver/x11/PresentRefreshTicks.h"

#include "platform/Error.h"
#include "platform/ThreadName.h"

#include <cstdlib>
#include <xcb/present.h>
#include <xcb/xcb.h>

namespace orvane::receiver::x11 {

struct PresentRefreshTicks::Connection {
    xcb_connection_t* xcb = nullptr;
    xcb_window_t window = 0;
    std::uint8_t presentOpcode = 0;
    xcb_present_event_t eventID = 0;

    // Also runs when start throws halfway. xcb_connect returns an object even when it fails, and
    // that one has to be disconnected too.
    ~Connection() {
        if (xcb != nullptr) {
            xcb_disconnect(xcb);
        }
    }
};

PresentRefreshTicks::PresentRefreshTicks(std::string displayName, unsigned long window)
    : displayName_(std::move(displayName))
    , window_(window) {}

PresentRefreshTicks::~PresentRefreshTicks() {
    stop();
}

// An earlier run must have been stopped first: assigning to a joinable std::thread ends the
// program. The members are set last, so after a throw the object is still stopped.
void PresentRefreshTicks::start(std::shared_ptr<DisplayTicks> ticks) {
    auto connection = std::make_unique<Connection>();
    int screenNumber = 0;
    connection->xcb = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection->xcb) != 0) {
        throw platform::Error("Could not connect to the X server " + displayName_);
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection->xcb, &xcb_present_id);
    if (extension == nullptr || extension->present == 0) {
        throw platform::Error("The X server has no Present extension");
    }
    connection->presentOpcode = extension->major_opcode;
    xcb_present_query_version_reply_t* version = xcb_present_query_version_reply(
        connection->xcb,
        xcb_present_query_version(connection->xcb, XCB_PRESENT_MAJOR_VERSION, XCB_PRESENT_MINOR_VERSION),
        nullptr);
    std::free(version);
    connection->window = static_cast<xcb_window_t>(window_);
    if (connection->window == 0) {
        // xcb_connect took the screen number from the display name: ":0.1" gives 1, so one step
        // leads from the first screen to the second.
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection->xcb));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        connection->window = screens.data->root;
    }
    connection->eventID = xcb_generate_id(connection->xcb);
    xcb_present_select_input(connection->xcb, connection->eventID, connection->window,
                             XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
    // The next frame counter, whatever it is now.
    xcb_present_notify_msc(connection->xcb, connection->window, 0, 0, 1, 0);
    xcb_flush(connection->xcb);
    connection_ = std::move(connection);
    thread_ = std::thread([this, ticks = std::move(ticks)] { run(ticks); });
}

void PresentRefreshTicks::stop() {
    if (!thread_.joinable()) {
        return;
    }
    wake_.wake();
    thread_.join();
    wake_.drain(); // may be started again
    connection_.reset();
}

void PresentRefreshTicks::run(std::shared_ptr<DisplayTicks> ticks) {
    platform::ThreadName::setCurrent("Orvane.ticks");
    Connection& c = *connection_;
    std::uint64_t lastUst = 0;
    std::uint64_t lastMsc = 0;
    for (;;) {
        // Emptied before waiting: events xcb has already read into its queue no longer make the
        // descriptor readable.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c.xcb)) {
            if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
                auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
                if (generic->extension == c.presentOpcode &&
                    generic->event_type == XCB_PRESENT_EVENT_COMPLETE_NOTIFY) {
                    auto* complete = reinterpret_cast<xcb_present_complete_notify_event_t*>(event);
                    if (complete->kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC) {
                        const std::uint64_t ust = complete->ust * 1000;
                        const std::uint64_t msc = complete->msc;
                        // The first notification only sets the baseline. From 1,000,000 µs at
                        // frame 100 to 1,033,334 µs at frame 102 the interval is 33,334,000 / 2 =
                        // 16,667,000 ns, so a skipped frame does not double it. When the counter
                        // or the time goes back, no tick is reported and the new values become the
                        // baseline.
                        if (lastUst != 0 && msc > lastMsc && ust > lastUst) {
                            ticks->updateNanos(ust, (ust - lastUst) / (msc - lastMsc));
                        }
                        lastUst = ust;
                        lastMsc = msc;
                        // A notification comes once per order, so without this one the ticks would
                        // end.
                        xcb_present_notify_msc(c.xcb, c.window, 0, msc + 1, 0, 0);
                        xcb_flush(c.xcb);
                    }
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c.xcb) != 0) {
            return;
        }
        if (!wake_.waitFor(xcb_get_file_descriptor(c.xcb))) {
            return;
        }
    }
}

} // namespace orvane::receiver::x11
