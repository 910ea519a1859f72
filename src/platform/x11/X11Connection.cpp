/*
 * Opens an Xlib connection and turns its failures into state that the owner can query.
 * Process-wide handlers look the Display up in a shared map and store an error code or a broken
 * flag in the connection found there. The constructor installs the handlers before opening and
 * registers the display afterwards. sync() and takeError() hand out the stored code and clear it,
 * while the broken flag stays set once raised and decides how the destructor closes.
 */
#include "platform/x11/X11Connection.h"

#include "platform/x11/X11Error.h"
#include "platform/x11/XAuthority.h"

#include <X11/Xlib.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace orvane::platform::x11 {

// Xlib's error handlers are process-wide and its defaults exit the process. Ours record errors
// of our own connections and pass everything else to whatever handler was there before.
struct X11ConnectionHandlers {
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<Display*, X11Connection*>& connections() {
        static std::map<Display*, X11Connection*> m;
        return m;
    }
    static inline XErrorHandler previousError = nullptr;
    static inline XIOErrorHandler previousIOError = nullptr;

    static X11Connection* find(Display* display) {
        std::lock_guard lock(mutex());
        auto it = connections().find(display);
        return it == connections().end() ? nullptr : it->second;
    }

    static int onError(Display* display, XErrorEvent* event) {
        if (X11Connection* connection = find(display)) {
            int none = 0;
            // Swaps only when the stored code is 0, so the first error wins: if codes 3 and 8
            // arrive before a read, 3 is kept.
            connection->error_.compare_exchange_strong(none, event->error_code);
            return 0;
        }
        return previousError ? previousError(display, event) : 0;
    }

    // After this handler returns, Xlib calls the display's exit handler, which by default ends the
    // process; the constructor sets onIOErrorExit in its place.
    static int onIOError(Display* display) {
        if (X11Connection* connection = find(display)) {
            connection->broken_.store(true);
            return 0;
        }
        return previousIOError ? previousIOError(display) : 0;
    }

    static void onIOErrorExit(Display*, void* data) {
        // Returning keeps the process alive; the connection stays unusable.
        static_cast<X11Connection*>(data)->broken_.store(true);
    }

    static void install() {
        static std::once_flag once;
        // Installing twice would save our own handlers as the previous ones, and onError would
        // then call itself without end for a display it does not know.
        std::call_once(once, [] {
            XInitThreads();
            previousError = XSetErrorHandler(&onError);
            previousIOError = XSetIOErrorHandler(&onIOError);
        });
    }
};

namespace {

// XSetAuthorization is process-wide state read by XOpenDisplay: both calls happen under this lock.
std::mutex& openMutex() {
    static std::mutex m;
    return m;
}

} // namespace

X11Connection::X11Connection(const std::string& displayName, const std::string& authorityFile) {
    X11ConnectionHandlers::install();
    const char* fromEnvironment = std::getenv("DISPLAY");
    name_ = !displayName.empty() ? displayName : (fromEnvironment ? fromEnvironment : "");
    if (name_.empty()) {
        throw X11Error("No X display is set (DISPLAY is empty)");
    }
    {
        std::lock_guard lock(openMutex());
        if (!authorityFile.empty()) {
            const XAuthority authority = XAuthority::read(authorityFile);
            // A writable array, because XSetAuthorization takes a plain char pointer.
            char protocol[] = "MIT-MAGIC-COOKIE-1";
            XSetAuthorization(protocol, static_cast<int>(std::strlen(protocol)),
                              reinterpret_cast<char*>(const_cast<std::uint8_t*>(authority.cookie().data())),
                              static_cast<int>(authority.cookie().size()));
        }
        display_ = XOpenDisplay(name_.c_str());
        if (!authorityFile.empty()) {
            // Puts Xlib back to its default lookup, so that later opens elsewhere in the process
            // do not present this cookie.
            XSetAuthorization(nullptr, 0, nullptr, 0);
        }
    }
    if (!display_) {
        throw X11Error("Could not connect to the X display " + name_);
    }
    {
        std::lock_guard lock(X11ConnectionHandlers::mutex());
        X11ConnectionHandlers::connections()[display_] = this;
    }
    XSetIOErrorExitHandler(display_, &X11ConnectionHandlers::onIOErrorExit, this);
}

X11Connection::~X11Connection() {
    // Notices a server that hung up since the last request, so that the broken branch is taken
    // instead of XCloseDisplay.
    checkAlive();
    if (broken()) {
        // Closing a display whose server is gone runs libXext's close hooks on a torn-down display
        // and can crash. Close only the socket; the Display structure stays reachable here.
        static std::mutex graveyardMutex;
        static std::vector<Display*> graveyard;
        ::close(ConnectionNumber(display_));
        std::lock_guard lock(graveyardMutex);
        graveyard.push_back(display_);
    } else {
        XCloseDisplay(display_);
    }
    std::lock_guard lock(X11ConnectionHandlers::mutex());
    X11ConnectionHandlers::connections().erase(display_);
}

// The zero timeout keeps poll() from blocking, and MSG_PEEK leaves any waiting byte for Xlib to
// read. Readable with 0 bytes means the peer has closed; readable with data is just pending
// traffic and leaves the connection alive.
bool X11Connection::checkAlive() {
    if (broken()) {
        return false;
    }
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
        char byte = 0;
        if ((p.revents & (POLLHUP | POLLERR)) ||
            ((p.revents & POLLIN) && ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)) {
            broken_.store(true);
        }
    }
    return !broken();
}

Window X11Connection::root() const {
    return DefaultRootWindow(display_);
}

int X11Connection::fd() const {
    return ConnectionNumber(display_);
}

int X11Connection::sync() {
    if (!broken()) {
        // False keeps events that are already queued; True would discard them.
        XSync(display_, False);
    }
    // Reached on a broken connection as well, so an error recorded before the loss can still be
    // collected.
    return takeError();
}

int X11Connection::takeError() {
    // Reading and clearing are one atomic step, so an error recorded at the same moment is either
    // returned now or kept for the next call.
    return error_.exchange(0);
}

} // namespace orvane::platform::x11
