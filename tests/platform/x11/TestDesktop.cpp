/*
 * Runs a private X server, or joins one already running, and acts on it as an ordinary Xlib
 * client. Both constructors end with a connection in client_, which the other methods share;
 * server_ is set only when the server is this object's own. Requests that change something are
 * followed by check(), because Xlib sends them without waiting and an X error would otherwise
 * surface in some later call. Lengths in millimetres are worked out from pixels at 96 dots per
 * inch.
 */
#include "TestDesktop.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <stdexcept>

namespace orvane::platform::x11::testing {

namespace {

// The same colour on the 24-bit TrueColor screens the tests use.
unsigned long pixelOf(std::uint32_t rgb) {
    // Drops the top byte, so 0xFF3366CC and 0x3366CC give the same pixel.
    return rgb & 0xFFFFFF;
}

// Turns a failed request into an exception that names the step. A lost connection counts as
// failure too, even when the error number is 0.
void check(X11Connection& connection, const char* what) {
    if (const int error = connection.sync(); error != 0 || connection.broken()) {
        throw std::runtime_error(std::string(what) + " failed with X error " + std::to_string(error));
    }
}

} // namespace

// Starts the server at its largest size, then shrinks it to one mode of the wanted size. The start
// size matters: it is the ceiling up to which addMonitor() can enlarge the screen later.
TestDesktop::TestDesktop(int width, int height) {
    XServerProcess::Options options;
    options.arguments = {"-screen", "0", "8192x4096x24", "-br"};
    options.threadName = "test.xvfb";
    server_ = XServerProcess::start(options);
    displayName_ = server_->displayName();
    authorityFile_ = server_->authorityFile();
    client_ = std::make_unique<X11Connection>(displayName_, authorityFile_);

    // Like a real desktop, the framebuffer in use is smaller than the largest it can be.
    Display* display = client_->display();
    const Window root = client_->root();
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources || resources->noutput < 1 || resources->ncrtc < 1) {
        throw std::runtime_error("Xvfb offers no RandR output");
    }
    const std::string name = std::to_string(width) + "x" + std::to_string(height);
    // A mode made up for the test: the totals equal the visible size, so there is no blanking, and
    // the pixel clock stays 0. The info only points at the text in `name`, which must live until
    // XRRCreateMode has returned.
    XRRModeInfo info{};
    info.width = static_cast<unsigned>(width);
    info.height = static_cast<unsigned>(height);
    info.hTotal = static_cast<unsigned>(width);
    info.vTotal = static_cast<unsigned>(height);
    info.name = const_cast<char*>(name.c_str());
    info.nameLength = static_cast<unsigned>(name.size());
    const RRMode mode = XRRCreateMode(display, root, &info);
    RROutput output = resources->outputs[0];
    // A CRTC accepts only a mode that its output lists, so the new mode is added to the output
    // before it is set.
    XRRAddOutputMode(display, output, mode);
    XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, mode, RR_Rotate_0, &output,
                     1);
    // Integer division rounds down: 1280 * 254 / 960 is 338 and 720 * 254 / 960 is 190.
    // Multiplying first keeps the precision.
    const int mmWidth = width * 254 / 960; // 96 dots per inch
    const int mmHeight = height * 254 / 960;
    // Comes after the CRTC's change: RandR refuses a screen size that an active CRTC does not fit
    // into, and until then the CRTC may still cover the larger area.
    XRRSetScreenSize(display, root, width, height, mmWidth, mmHeight);
    XRRFreeScreenResources(resources);
    check(*client_, "Setting the desktop's mode");
}

TestDesktop::TestDesktop(const std::string& displayName, const std::string& authorityFile)
    : displayName_(displayName)
    , authorityFile_(authorityFile)
    , client_(std::make_unique<X11Connection>(displayName, authorityFile)) {}

// The client disconnects while its server still runs. For a server started elsewhere server_ is
// null, and the second reset does nothing.
TestDesktop::~TestDesktop() {
    client_.reset();
    server_.reset();
}

unsigned long TestDesktop::createWindow(int x, int y, int width, int height, std::uint32_t rgb) {
    Display* display = client_->display();
    XSetWindowAttributes attributes{};
    // Override-redirect keeps a window manager from framing or moving the window, so it sits
    // exactly at x, y. The value mask in the call below must name each attribute set here, or the
    // server ignores it.
    attributes.override_redirect = True;
    attributes.background_pixel = pixelOf(rgb);
    const Window window = XCreateWindow(display, client_->root(), x, y, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    check(*client_, "Creating a window");
    return window;
}

// Draws straight into the window and leaves its background as it was. Where the area is covered
// and exposed again, the server may paint the background colour over it.
void TestDesktop::fill(unsigned long window, int x, int y, int width, int height, std::uint32_t rgb) {
    Display* display = client_->display();
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, pixelOf(rgb));
    XFillRectangle(display, window, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(display, gc);
    check(*client_, "Filling a rectangle");
}

void TestDesktop::move(unsigned long window, int x, int y) {
    XMoveWindow(client_->display(), window, x, y);
    check(*client_, "Moving a window");
}

void TestDesktop::destroyWindow(unsigned long window) {
    XDestroyWindow(client_->display(), window);
    check(*client_, "Destroying a window");
}

void TestDesktop::movePointer(int x, int y) {
    // Screen -1 means the one the pointer is on. The last argument is a delay in milliseconds;
    // CurrentTime is 0, so the motion happens at once.
    XTestFakeMotionEvent(client_->display(), -1, x, y, CurrentTime);
    check(*client_, "Moving the pointer");
}

void TestDesktop::sync() {
    check(*client_, "Syncing");
}

void TestDesktop::screenSize(int& width, int& height) {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(client_->display(), client_->root());
    XRRFreeScreenResources(resources);
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // Asks the server for the root window's present size. DisplayWidth and DisplayHeight would
    // give Xlib's stored values, which can be stale after a RandR resize.
    XGetGeometry(client_->display(), client_->root(), &root, &x, &y, &w, &h, &border, &depth);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
}

std::vector<MonitorInfo> TestDesktop::monitors() {
    Display* display = client_->display();
    int count = 0;
    // True asks for active monitors only. The names come as atoms, so each costs one more request
    // to turn into text.
    XRRMonitorInfo* list = XRRGetMonitors(display, client_->root(), True, &count);
    std::vector<MonitorInfo> result;
    for (int i = 0; i < count; ++i) {
        char* name = XGetAtomName(display, list[i].name);
        result.push_back(MonitorInfo{name ? name : "", list[i].x, list[i].y, list[i].width, list[i].height,
                                     list[i].mwidth, list[i].mheight});
        if (name) {
            XFree(name);
        }
    }
    if (list) {
        XRRFreeMonitors(list);
    }
    return result;
}

// The screen grows before the monitor is set, and never shrinks here. On a 1280 × 720 screen, a
// 1920 × 1080 monitor at 1280, 0 needs 3200 × 1080, reported as 846 × 285 mm.
void TestDesktop::addMonitor(const std::string& name, int x, int y, int width, int height) {
    Display* display = client_->display();
    int screenWidth = 0, screenHeight = 0;
    screenSize(screenWidth, screenHeight);
    if (x + width > screenWidth || y + height > screenHeight) {
        const int w = std::max(screenWidth, x + width);
        const int h = std::max(screenHeight, y + height);
        XRRSetScreenSize(display, client_->root(), w, h, w * 254 / 960, h * 254 / 960);
    }
    // Allocated for 0 outputs, which is what makes it a purely logical monitor. The atom is
    // created if the server does not know the name yet.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
    monitor->name = XInternAtom(display, name.c_str(), False);
    monitor->x = x;
    monitor->y = y;
    monitor->width = width;
    monitor->height = height;
    monitor->mwidth = width * 254 / 960;
    monitor->mheight = height * 254 / 960;
    XRRSetMonitor(display, client_->root(), monitor);
    XRRFreeMonitors(monitor);
    check(*client_, "Adding a monitor");
}

// Takes away the monitor only: a screen that addMonitor() enlarged keeps its size. RandR answers
// an unknown name with an error, which check() reports.
void TestDesktop::deleteMonitor(const std::string& name) {
    XRRDeleteMonitor(client_->display(), client_->root(),
                     XInternAtom(client_->display(), name.c_str(), False));
    check(*client_, "Deleting a monitor");
}

std::uint32_t TestDesktop::atom(const std::string& name) {
    return static_cast<std::uint32_t>(XInternAtom(client_->display(), name.c_str(), False));
}

std::vector<std::uint8_t> TestDesktop::outputProperty(const std::string& name) {
    Display* display = client_->display();
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, client_->root());
    std::vector<std::uint8_t> bytes;
    if (resources && resources->noutput > 0) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 4-byte units, so at most 4096 bytes are read. The property is neither
        // deleted nor awaited, and any type is accepted.
        if (XRRGetOutputProperty(display, resources->outputs[0], XInternAtom(display, name.c_str(), False), 0,
                                 1024, False, False, AnyPropertyType, &type, &format, &count, &after,
                                 &data) == Success &&
            data) {
            // Only 8-bit items are bytes in the server's sense; for 16- or 32-bit ones the result
            // stays empty, as for a missing property.
            if (format == 8) {
                bytes.assign(data, data + count);
            }
            XFree(data);
        }
    }
    if (resources) {
        XRRFreeScreenResources(resources);
    }
    return bytes;
}

} // namespace orvane::platform::x11::testing
