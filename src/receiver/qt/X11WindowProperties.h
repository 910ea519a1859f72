#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace orvane::receiver::qt {

// The window-manager hints Qt has no interface for, written on Qt's own X connection to a window
// Qt made. Main thread.
class X11WindowProperties {
public:
    X11WindowProperties(xcb_connection_t* connection, std::uint32_t window);

    // The server fills exposed areas black until something is drawn.
    void setBlackBackground();
    // Adds states to _NET_WM_STATE, keeping those there. Only on a window that is not mapped:
    // a window manager takes the list when the window is mapped (and clears it when withdrawn).
    void addStates(const std::vector<std::string>& states);
    // _NET_WM_DESKTOP 0xFFFFFFFF: on every desktop. Only on a window that is not mapped, as above.
    void setOnAllDesktops();
    // The same asked of the window manager for a mapped window (client messages to the root
    // window); also what makes them hold when the window manager has not yet seen the window
    // withdrawn when it is mapped again. Nothing happens where no window manager runs.
    void requestStates(const std::vector<std::string>& states);
    void requestOnAllDesktops();
    // Locks the content's aspect ratio to width : height in WM_NORMAL_HINTS, keeping the rest of
    // the hints (Qt writes them when it shows or places the window, so call this afterwards).
    void setAspectRatio(int width, int height);

    // For tests and checks: the atom names in _NET_WM_STATE, and the raw 32-bit values of a
    // property (empty when the window has none).
    std::vector<std::string> states() const;
    std::vector<std::uint32_t> cardinals(const std::string& property) const;

private:
    std::uint32_t atom(const std::string& name) const;
    void sendToWindowManager(const std::string& message, const std::uint32_t (&data)[5]);
    std::string atomName(std::uint32_t atom) const;

    xcb_connection_t* connection_;
    std::uint32_t window_;
};

} // namespace orvane::receiver::qt
