/*
 * Reads and writes window properties with raw xcb requests. Property names go through atom(), a
 * round trip to the server, and cardinals() is the common reader: addStates() and setAspectRatio()
 * read the present value through it, change it and write the whole back. The request methods
 * instead send client messages to the root window through sendToWindowManager(). Writers flush
 * before they return, since xcb otherwise keeps requests in its buffer.
 */
#include "receiver/qt/X11WindowProperties.h"

#include <algorithm>
#include <cstdlib>
#include <xcb/xcb.h>

namespace orvane::receiver::qt {

namespace {

// WM_NORMAL_HINTS (ICCCM 4.1.2.3): 18 CARD32: flags, four unused, minimum and maximum size,
// increments, then the minimum and maximum aspect ratios as (numerator, denominator) pairs.
constexpr std::size_t sizeHintsLength = 18;
// Bit 7 of the flags word says that the aspect fields are valid; without it a window manager
// ignores them.
constexpr std::uint32_t aspectFlag = 1U << 7;
// Index 0 holds the flags, 1 to 4 are unused, 5 to 10 hold three pairs of sizes, so the minimum
// aspect starts at 11 and the maximum at 13.
constexpr std::size_t minAspectAt = 11;
constexpr std::size_t maxAspectAt = 13;

} // namespace

X11WindowProperties::X11WindowProperties(xcb_connection_t* connection, std::uint32_t window)
    : connection_(connection)
    , window_(window) {}

std::uint32_t X11WindowProperties::atom(const std::string& name) const {
    // The 0 lets the server create an atom that does not exist yet. A failed request gives
    // XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    const std::uint32_t result = reply != nullptr ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

std::string X11WindowProperties::atomName(std::uint32_t atom) const {
    xcb_get_atom_name_reply_t* reply =
        xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr);
    if (reply == nullptr) {
        return {};
    }
    // The name in the reply has no terminating zero, so its length is passed along.
    std::string name(xcb_get_atom_name_name(reply),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return name;
}

std::vector<std::uint32_t> X11WindowProperties::cardinals(const std::string& property) const {
    std::vector<std::uint32_t> values;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window_, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    // A property the window lacks comes back with format 0, and one with 8-bit or 16-bit items
    // does not fit the result; both give an empty list.
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The length is in bytes: 12 bytes are 3 values.
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

std::vector<std::string> X11WindowProperties::states() const {
    std::vector<std::string> names;
    for (std::uint32_t state : cardinals("_NET_WM_STATE")) {
        names.push_back(atomName(state));
    }
    return names;
}

void X11WindowProperties::setBlackBackground() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // Black's pixel value is taken from the first screen, or 0 if the setup lists none.
    const std::uint32_t black = screens.rem > 0 ? screens.data->black_pixel : 0;
    xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXEL, &black);
    xcb_flush(connection_);
}

void X11WindowProperties::addStates(const std::vector<std::string>& states) {
    // The write below replaces the whole property, so the states already there are read first and
    // sent back with the new ones.
    std::vector<std::uint32_t> atoms = cardinals("_NET_WM_STATE");
    for (const std::string& state : states) {
        const std::uint32_t value = atom(state);
        if (std::find(atoms.begin(), atoms.end(), value) == atoms.end()) {
            atoms.push_back(value);
        }
    }
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    xcb_flush(connection_);
}

void X11WindowProperties::setOnAllDesktops() {
    const std::uint32_t all = 0xFFFFFFFF;
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &all);
    xcb_flush(connection_);
}

void X11WindowProperties::sendToWindowManager(const std::string& message, const std::uint32_t (&data)[5]) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    // The message names the window it is about, though it is sent to the root.
    event.window = window_;
    event.type = atom(message);
    for (int i = 0; i < 5; ++i) {
        event.data.data32[i] = data[i];
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // A window manager selects the substructure events on the root window, so this mask is what
    // makes the message reach it.
    xcb_send_event(connection_, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
}

void X11WindowProperties::requestStates(const std::vector<std::string>& states) {
    // _NET_WM_STATE_ADD, up to two states a message, from an application.
    constexpr std::uint32_t add = 1;
    constexpr std::uint32_t fromApplication = 1;
    // Three states make two messages: the first carries states 0 and 1, the second carries state 2
    // with 0 in the place of a partner.
    for (std::size_t i = 0; i < states.size(); i += 2) {
        const std::uint32_t second = i + 1 < states.size() ? atom(states[i + 1]) : 0;
        const std::uint32_t data[5] = {add, atom(states[i]), second, fromApplication, 0};
        sendToWindowManager("_NET_WM_STATE", data);
    }
}

void X11WindowProperties::requestOnAllDesktops() {
    // The first value stands for all desktops, the second marks the request as coming from an
    // application.
    const std::uint32_t data[5] = {0xFFFFFFFF, 1, 0, 0, 0};
    sendToWindowManager("_NET_WM_DESKTOP", data);
}

void X11WindowProperties::setAspectRatio(int width, int height) {
    // A ratio needs two positive numbers; otherwise the hints stay as they are.
    if (width <= 0 || height <= 0) {
        return;
    }
    std::vector<std::uint32_t> hints = cardinals("WM_NORMAL_HINTS");
    // Missing hints become 18 zeros, whose flags claim nothing, and a short list is filled up so
    // that the indexes below exist.
    hints.resize(sizeHintsLength, 0);
    hints[0] |= aspectFlag;
    // Minimum and maximum get the same pair, which leaves one ratio: for 16 : 9, items 11 to 14
    // become 16, 9, 16, 9.
    hints[minAspectAt] = static_cast<std::uint32_t>(width);
    hints[minAspectAt + 1] = static_cast<std::uint32_t>(height);
    hints[maxAspectAt] = static_cast<std::uint32_t>(width);
    hints[maxAspectAt + 1] = static_cast<std::uint32_t>(height);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, static_cast<std::uint32_t>(hints.size()), hints.data());
    xcb_flush(connection_);
}

} // namespace orvane::receiver::qt
