/*
 * Acts as a desktop user over an X11 connection: asks for a window's activation, fakes keys
 * through XTest, sets the input focus and reads back a pixel. The functions that send input or
 * requests end with XSync, so the server has processed them on return, though other clients may
 * not have reacted yet.
 */
#include "support/DesktopUser.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <iterator>

namespace orvane::support {

void activateWindow(Display* viewer, unsigned long window) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(viewer, "_NET_ACTIVE_WINDOW", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2; // from a pager
    message.xclient.data.l[1] = CurrentTime;
    // Goes to the root window with the substructure masks because window managers listen there;
    // the target window itself is only named in the message.
    XSendEvent(viewer, DefaultRootWindow(viewer), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);
    XSync(viewer, False);
}

void pressKey(Display* viewer, unsigned long keysym) {
    const KeyCode code = XKeysymToKeycode(viewer, keysym);
    XTestFakeKeyEvent(viewer, code, True, CurrentTime);
    XTestFakeKeyEvent(viewer, code, False, CurrentTime);
    XSync(viewer, False);
}

void pressKeys(Display* viewer, std::initializer_list<unsigned long> keysyms) {
    for (const unsigned long keysym : keysyms) {
        XTestFakeKeyEvent(viewer, XKeysymToKeycode(viewer, keysym), True, CurrentTime);
    }
    // Releases run backwards so a modifier listed first stays held throughout: Control, C is
    // released as C, Control.
    for (auto keysym = std::rbegin(keysyms); keysym != std::rend(keysyms); ++keysym) {
        XTestFakeKeyEvent(viewer, XKeysymToKeycode(viewer, *keysym), False, CurrentTime);
    }
    XSync(viewer, False);
}

void focusWindow(Display* viewer, unsigned long window) {
    XSetInputFocus(viewer, window, RevertToPointerRoot, CurrentTime);
    XSync(viewer, False);
}

std::uint32_t shownPixel(Display* viewer, unsigned long window, int x, int y) {
    XImage* image = XGetImage(viewer, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0xDEAD;
    }
    // Drops everything above the low 24 bits, so 0xFF336699 is returned as 0x336699.
    const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

} // namespace orvane::support
