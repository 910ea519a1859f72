#pragma once

#include <cstdint>
#include <initializer_list>

// Xlib's own declaration of the connection, without Xlib's macros (Status, None, Bool), which
// would rename what the test's other headers declare.
struct _XDisplay;

namespace orvane::support {

// What the window tests do on an X server as its user would, through their own connection.

// Asks the window manager to activate a window, as a pager or task bar does (EWMH).
void activateWindow(_XDisplay* viewer, unsigned long window);
// Presses and releases the key of a keysym (XTest).
void pressKey(_XDisplay* viewer, unsigned long keysym);
// Presses the keys in order and releases them the other way round: a shortcut such as
// Control+Q (XTest).
void pressKeys(_XDisplay* viewer, std::initializer_list<unsigned long> keysyms);
// Gives a window the keyboard focus, as a click on it does where no window manager runs.
void focusWindow(_XDisplay* viewer, unsigned long window);
// What the server shows at (x, y) of a window, as 0xRRGGBB; 0xDEAD when it cannot be read.
std::uint32_t shownPixel(_XDisplay* viewer, unsigned long window, int x, int y);

} // namespace orvane::support
