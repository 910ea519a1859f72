/*
 * Runs a private X server for a test, or attaches to a running one, and acts on it as an ordinary
 * X client. The constructors set up client_, and the drawing, pointer and RandR methods send their
 * requests through it. X reports errors asynchronously, so the methods that change something end
 * in check(), which waits for the server and turns a failure into an exception naming the step.
 * Where monitors and modes change, the order matters: a CRTC's area must lie within the screen at
 * each step.
 */
#include "TestDesktop.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace orvane::support {

namespace {

// The same colour on the 24-bit TrueColor screens the tests use.
unsigned long pixelOf(std::uint32_t rgb) {
    // Drops the top byte, so 0xFF336699 and 0x336699 give the same pixel.
    return rgb & 0xFFFFFF;
}

// Errors of earlier requests surface in this sync, so it belongs right after the requests that the
// text names. A broken connection also throws, even when the error number is 0.
void check(platform::x11::X11Connection& connection, const char* what) {
    if (const int error = connection.sync(); error != 0 || connection.broken()) {
        throw std::runtime_error(std::string(what) + " failed with X error " + std::to_string(error));
    }
}

// The server itself rather than the wrapper script, which may hand over to a setuid wrapper that
// refuses private configs.
const char* const xorgPrograms[] = {"/usr/lib/xorg/Xorg", "/usr/libexec/Xorg", "/usr/bin/Xorg"};
// The driver is a module that Xorg loads by itself, so it is looked for separately from the
// program and needs to be readable, not executable.
const char* const dummyDrivers[] = {"/usr/lib/xorg/modules/drivers/dummy_drv.so",
                                    "/usr/lib64/xorg/modules/drivers/dummy_drv.so"};

// Gives the first path that allows the access in mode, so the order of the array is the order of
// preference. An empty string means that none does.
std::string firstExisting(const char* const* begin, const char* const* end, int mode) {
    for (auto it = begin; it != end; ++it) {
        if (::access(*it, mode) == 0) {
            return *it;
        }
    }
    return {};
}

// No input devices of the machine, no VT switching; 192 MiB of video memory lets the framebuffer
// grow to 8192×6144. The one mode of DUMMY0 is the desktop's size, at 60 Hz.
std::string dummyConfig(int width, int height) {
    // The blanking is fixed at 160 columns and 30 lines. For 1280×720 the totals are 1440 and 750,
    // and 1440 × 750 × 60 gives a clock of 64.8 MHz.
    const int hTotal = width + 160, vTotal = height + 30;
    const double clockMHz = hTotal * static_cast<double>(vTotal) * 60.0 / 1e6;
    // The same name goes into the Modeline and the Modes entry; Xorg finds the mode through it, so
    // the two must agree.
    const std::string name = "desktop" + std::to_string(width) + "x" + std::to_string(height);
    char modeline[256];
    // After the visible size come sync start, sync end and total: for 1280×720 these are 1328 1360
    // 1440 across and 723 729 750 down.
    std::snprintf(modeline, sizeof modeline,
                  "    Modeline \"%s\" %.3f %d %d %d %d %d %d %d %d +HSync -VSync\n", name.c_str(), clockMHz,
                  width, width + 48, width + 80, hTotal, height, height + 3, height + 9, vTotal);
    return "Section \"ServerFlags\"\n"
           "    Option \"AutoAddDevices\" \"false\"\n"
           "    Option \"AutoEnableDevices\" \"false\"\n"
           "    Option \"AutoAddGPU\" \"false\"\n"
           "    Option \"DontVTSwitch\" \"true\"\n"
           "    Option \"DontZap\" \"true\"\n"
           "EndSection\n"
           "Section \"Device\"\n"
           "    Identifier \"dummy\"\n"
           "    Driver \"dummy\"\n"
           "    VideoRam 196608\n"
           "EndSection\n"
           "Section \"Monitor\"\n"
           "    Identifier \"monitor\"\n"
           "    HorizSync 5.0-1000.0\n"
           "    VertRefresh 5.0-200.0\n"
           "    Option \"ReducedBlanking\"\n" +
           std::string(modeline) +
           "EndSection\n"
           "Section \"Screen\"\n"
           "    Identifier \"screen\"\n"
           "    Device \"dummy\"\n"
           "    Monitor \"monitor\"\n"
           "    DefaultDepth 24\n"
           "    SubSection \"Display\"\n"
           "        Depth 24\n"
           "        Modes \"" +
           name +
           "\"\n"
           "    EndSubSection\n"
           "EndSection\n";
}

} // namespace

bool runsUnderCI() {
    // The comparison is exact: an unset variable, "1" or "TRUE" does not count as CI.
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

std::optional<std::string> TestDesktop::xorgDummyUnavailable() {
    if (firstExisting(std::begin(xorgPrograms), std::end(xorgPrograms), X_OK).empty()) {
        return std::string("Xorg is not installed (xserver-xorg-core)");
    }
    if (firstExisting(std::begin(dummyDrivers), std::end(dummyDrivers), R_OK).empty()) {
        return std::string("Xorg's dummy video driver is not installed (xserver-xorg-video-dummy)");
    }
    return std::nullopt;
}

// Either start method leaves both server_ and client_ set or throws. The name and authority file
// are then kept here, so their accessors work the same as for a desktop attached to a server
// started elsewhere.
TestDesktop::TestDesktop(int width, int height, Server server) {
    if (server == Server::xorgDummy) {
        startXorgDummy(width, height);
    } else {
        startXvfb(width, height);
    }
    displayName_ = server_->displayName();
    authorityFile_ = server_->authorityFile();
}

void TestDesktop::startXorgDummy(int width, int height) {
    // Checked before anything starts, so that a missing package is reported by name rather than as
    // a server that failed to start. It also ensures that firstExisting() below finds a program.
    if (const auto why = xorgDummyUnavailable()) {
        throw std::runtime_error(*why);
    }
    platform::x11::XServerProcess::Options options;
    options.executable = firstExisting(std::begin(xorgPrograms), std::end(xorgPrograms), X_OK);
    options.files = {{"dummy-xorg.config", dummyConfig(width, height)}};
    // Only names ending in .conf are read from -configdir, and the server's folder has none: the
    // machine's own xorg.conf.d stays out.
    options.arguments = {"-config",  "dummy-xorg.config", "-configdir",  ".",
                         "-logfile", "Xorg.log",          "-novtswitch", "-sharevts"};
    options.threadName = "test.xorg";
    options.startTimeout = std::chrono::seconds(30); // it loads modules: slower than Xvfb on a busy machine
    server_ = platform::x11::XServerProcess::start(options);
    client_ =
        std::make_unique<platform::x11::X11Connection>(server_->displayName(), server_->authorityFile());
    // A server that rejects the configured mode may still come up in another one. The size is
    // compared here so that the test does not go on with a desktop of the wrong shape.
    int width0 = 0, height0 = 0;
    screenSize(width0, height0);
    if (width0 != width || height0 != height) {
        throw std::runtime_error("Xorg started at " + std::to_string(width0) + "×" + std::to_string(height0) +
                                 " instead of " + std::to_string(width) + "×" + std::to_string(height));
    }
}

// Starts the server at its largest size, then shrinks it to the requested one through RandR. The
// starting size is the upper limit for later growth by showMode() and addMonitor().
void TestDesktop::startXvfb(int width, int height) {
    platform::x11::XServerProcess::Options options;
    options.arguments = {"-screen", "0", "8192x4096x24", "-br"};
    options.threadName = "test.xvfb";
    server_ = platform::x11::XServerProcess::start(options);
    client_ =
        std::make_unique<platform::x11::X11Connection>(server_->displayName(), server_->authorityFile());

    // Like a real desktop, the framebuffer in use is smaller than the largest it can be.
    Display* display = client_->display();
    const Window root = client_->root();
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources || resources->noutput < 1 || resources->ncrtc < 1) {
        throw std::runtime_error("Xvfb offers no RandR output");
    }
    const std::string name = std::to_string(width) + "x" + std::to_string(height);
    // The totals equal the visible size and the dot clock stays zero: the mode has no blanking and
    // describes no refresh rate, so outputs() computes 0 for it.
    XRRModeInfo info{};
    info.width = static_cast<unsigned>(width);
    info.height = static_cast<unsigned>(height);
    info.hTotal = static_cast<unsigned>(width);
    info.vTotal = static_cast<unsigned>(height);
    info.name = const_cast<char*>(name.c_str());
    info.nameLength = static_cast<unsigned>(name.size());
    const RRMode mode = XRRCreateMode(display, root, &info);
    RROutput output = resources->outputs[0];
    // A mode must belong to the output before a CRTC can show it there, so creating, adding and
    // setting keep this order.
    XRRAddOutputMode(display, output, mode);
    // The CRTC takes the smaller mode before the screen shrinks. The other way round, the server
    // would refuse a screen size that no longer holds the CRTC's area.
    XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, mode, RR_Rotate_0, &output,
                     1);
    // One inch is 25.4 mm, so pixels × 25.4 / 96 is written in whole numbers as × 254 / 960. 1280
    // pixels give 338 mm and 720 give 190, rounded down.
    const int mmWidth = width * 254 / 960; // 96 dots per inch
    const int mmHeight = height * 254 / 960;
    XRRSetScreenSize(display, root, width, height, mmWidth, mmHeight);
    XRRFreeScreenResources(resources);
    check(*client_, "Setting the desktop's mode");
}

// server_ stays null here, which is why server() must not be used on such a desktop.
TestDesktop::TestDesktop(const std::string& displayName, const std::string& authorityFile)
    : displayName_(displayName)
    , authorityFile_(authorityFile)
    , client_(std::make_unique<platform::x11::X11Connection>(displayName, authorityFile)) {}

TestDesktop::~TestDesktop() {
    // The connection closes while its server still runs; ending the server first would break it.
    // On a desktop attached to a server started elsewhere, the second reset finds a null pointer
    // and does nothing.
    client_.reset();
    server_.reset();
}

unsigned long TestDesktop::createWindow(int x, int y, int width, int height, std::uint32_t rgb) {
    Display* display = client_->display();
    XSetWindowAttributes attributes{};
    // With override_redirect a window manager neither moves nor decorates the window, so it stays
    // at the coordinates given here.
    attributes.override_redirect = True;
    // The server paints the background itself when the window appears, so no Expose event has to
    // be handled.
    attributes.background_pixel = pixelOf(rgb);
    const Window window = XCreateWindow(display, client_->root(), x, y, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    // Once this returns without throwing, the server knows the window, and its id can be used from
    // other connections too.
    check(*client_, "Creating a window");
    return window;
}

// Draws once, straight into the window. The rectangle is not remembered here: a part that gets
// covered and exposed again may come back in the window's background colour.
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
    // Screen -1 means the screen the pointer is on. The last argument is a delay in milliseconds,
    // and CurrentTime is 0, so the motion happens at once.
    XTestFakeMotionEvent(client_->display(), -1, x, y, CurrentTime);
    check(*client_, "Moving the pointer");
}

std::pair<int, int> TestDesktop::pointer() {
    Window root = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    // The query is made against the root window, so the window coordinates repeat the root ones
    // and are dropped.
    XQueryPointer(client_->display(), client_->root(), &root, &child, &x, &y, &windowX, &windowY, &mask);
    check(*client_, "Asking where the pointer is");
    return {x, y};
}

void TestDesktop::sync() {
    check(*client_, "Syncing");
}

// Asks the server for the root window's geometry instead of using Xlib's DisplayWidth and
// DisplayHeight, which hold the size from connecting until the client processes a RandR change.
void TestDesktop::screenSize(int& width, int& height) {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(client_->display(), client_->root());
    XRRFreeScreenResources(resources);
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(client_->display(), client_->root(), &root, &x, &y, &w, &h, &border, &depth);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
}

std::vector<MonitorInfo> TestDesktop::monitors() {
    Display* display = client_->display();
    int count = 0;
    // True restricts the list to active monitors. Their names come as atoms, so each takes another
    // request to turn into text; atom() goes the opposite way.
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

// Joins three RandR records for each output: the output itself, the CRTC driving it and that
// CRTC's mode. An output without a CRTC, or whose CRTC shows no known mode, keeps enabled false
// and a zero area. This reads the server's present knowledge without a new look at the hardware,
// which is what probeOutputs() asks for.
std::vector<OutputInfo> TestDesktop::outputs() {
    Display* display = client_->display();
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, client_->root());
    std::vector<OutputInfo> result;
    if (!resources) {
        return result;
    }
    // Outputs and CRTCs name modes by id; the details stand once in the screen resources. The
    // returned pointer reaches into resources, so it is valid just until those are freed.
    auto modeOf = [&](RRMode id) -> const XRRModeInfo* {
        for (int i = 0; i < resources->nmode; ++i) {
            if (resources->modes[i].id == id) {
                return &resources->modes[i];
            }
        }
        return nullptr;
    };
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (!output) {
            continue;
        }
        OutputInfo info;
        // RandR gives the length of a name separately, so the text is taken by length instead of
        // up to a zero byte.
        info.name.assign(output->name, static_cast<std::size_t>(output->nameLen));
        info.connected = output->connection == RR_Connected;
        for (int m = 0; m < output->nmode; ++m) {
            if (const XRRModeInfo* mode = modeOf(output->modes[m])) {
                info.modes.emplace_back(mode->name, mode->nameLength);
            }
        }
        if (output->crtc) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
                if (const XRRModeInfo* mode = crtc->mode ? modeOf(crtc->mode) : nullptr) {
                    info.enabled = true;
                    info.x = crtc->x;
                    info.y = crtc->y;
                    info.width = static_cast<int>(crtc->width);
                    info.height = static_cast<int>(crtc->height);
                    info.modeName.assign(mode->name, mode->nameLength);
                    // Guards against dividing by zero. A dot clock of 64,800,000 with totals of
                    // 1440 and 750 gives 60 Hz; the casts keep the product and the quotient in
                    // floating point.
                    if (mode->hTotal && mode->vTotal) {
                        info.refreshRate = static_cast<double>(mode->dotClock) /
                                           (static_cast<double>(mode->hTotal) * mode->vTotal);
                    }
                }
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(output);
        result.push_back(std::move(info));
    }
    XRRFreeScreenResources(resources);
    return result;
}

void TestDesktop::probeOutputs() {
    // The request is what counts, and its answer is thrown away. Unlike the "Current" variant used
    // elsewhere here, it makes the server poll its outputs before it replies.
    if (XRRScreenResources* resources = XRRGetScreenResources(client_->display(), client_->root())) {
        XRRFreeScreenResources(resources);
    }
    check(*client_, "Probing the outputs");
}

std::vector<std::string> TestDesktop::modeNames() {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(client_->display(), client_->root());
    std::vector<std::string> names;
    for (int i = 0; resources && i < resources->nmode; ++i) {
        names.emplace_back(resources->modes[i].name, resources->modes[i].nameLength);
    }
    if (resources) {
        XRRFreeScreenResources(resources);
    }
    return names;
}

namespace {

// Compares by name because RandR requests take ids. It throws when no output matches, so callers
// can use the result directly; resources must not be null.
RROutput outputNamed(Display* display, XRRScreenResources* resources, const std::string& name) {
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        const bool match = info && std::string(info->name, static_cast<std::size_t>(info->nameLen)) == name;
        if (info) {
            XRRFreeOutputInfo(info);
        }
        if (match) {
            return resources->outputs[i];
        }
    }
    throw std::runtime_error("No output " + name);
}

} // namespace

void TestDesktop::showMode(const std::string& output, const std::string& modeName, int x, int y, int width,
                           int height) {
    Display* display = client_->display();
    const Window root = client_->root();
    int screenWidth = 0, screenHeight = 0;
    screenSize(screenWidth, screenHeight);
    // The screen grows before the CRTC is set, since the server refuses an area outside it. On a
    // 1280×720 screen, a 1920×1080 mode at (1280, 0) needs 3200×1080. Taking the larger value on
    // each axis keeps the screen from shrinking under areas already in use.
    if (x + width > screenWidth || y + height > screenHeight) {
        const int w = std::max(screenWidth, x + width);
        const int h = std::max(screenHeight, y + height);
        XRRSetScreenSize(display, root, w, h, w * 254 / 960, h * 254 / 960);
        check(*client_, "Growing the screen");
    }
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    RROutput id = outputNamed(display, resources, output);
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, id);
    // These are the CRTCs that can drive the output, not the one that does so now, so an output
    // that is off can be turned on.
    const RRCrtc crtc = info->ncrtc > 0 ? info->crtcs[0] : 0;
    XRRFreeOutputInfo(info);
    XRRModeInfo mode{};
    mode.width = static_cast<unsigned>(width);
    mode.height = static_cast<unsigned>(height);
    // The same blanking as in dummyConfig(). For 1920×1080 the totals are 2080 and 1110, and the
    // dot clock is 138,528,000 Hz, which outputs() turns back into 60 Hz.
    mode.hSyncStart = mode.width + 48;
    mode.hSyncEnd = mode.width + 80;
    mode.hTotal = mode.width + 160;
    mode.vSyncStart = mode.height + 3;
    mode.vSyncEnd = mode.height + 9;
    mode.vTotal = mode.height + 30;
    mode.dotClock = static_cast<unsigned long>(mode.hTotal) * mode.vTotal * 60;
    mode.name = const_cast<char*>(modeName.c_str());
    mode.nameLength = static_cast<unsigned>(modeName.size());
    // Mode names are unique on a server, so creating one with a name already in use fails, and the
    // check() below throws.
    const RRMode modeId = XRRCreateMode(display, root, &mode);
    XRRAddOutputMode(display, id, modeId);
    check(*client_, "Adding a mode");
    XRRFreeScreenResources(resources);
    // XRRSetCrtcConfig sends the configuration timestamp of the resources it gets, so they are
    // read afresh after the new mode has been added.
    resources = XRRGetScreenResourcesCurrent(display, root);
    const Status status =
        XRRSetCrtcConfig(display, resources, crtc, CurrentTime, x, y, modeId, RR_Rotate_0, &id, 1);
    XRRFreeScreenResources(resources);
    check(*client_, "Showing a mode");
    // A refusal comes back as a status in the reply and not as an X error, so check() does not
    // notice it.
    if (status != RRSetConfigSuccess) {
        throw std::runtime_error("The server refused to show " + modeName + " on " + output);
    }
}

void TestDesktop::turnOff(const std::string& output) {
    Display* display = client_->display();
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, client_->root());
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, outputNamed(display, resources, output));
    // This is the CRTC in use now, 0 when the output is already off; nothing is sent in that case.
    const RRCrtc crtc = info->crtc;
    XRRFreeOutputInfo(info);
    if (crtc) {
        // No mode together with no outputs disables the CRTC. The screen keeps its size.
        XRRSetCrtcConfig(display, resources, crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    }
    XRRFreeScreenResources(resources);
    check(*client_, "Turning an output off");
}

void TestDesktop::addMonitor(const std::string& name, int x, int y, int width, int height) {
    Display* display = client_->display();
    int screenWidth = 0, screenHeight = 0;
    screenSize(screenWidth, screenHeight);
    // The same growth rule as in showMode(). Its errors are caught by the one check() at the end,
    // which therefore reports them as "Adding a monitor".
    if (x + width > screenWidth || y + height > screenHeight) {
        const int w = std::max(screenWidth, x + width);
        const int h = std::max(screenHeight, y + height);
        XRRSetScreenSize(display, client_->root(), w, h, w * 254 / 960, h * 254 / 960);
    }
    // Allocated with room for zero outputs: the monitor is just a named rectangle, and no CRTC has
    // to show anything there.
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

void TestDesktop::deleteMonitor(const std::string& name) {
    // A name that no monitor has makes the server answer with an error, so this throws instead of
    // passing silently.
    XRRDeleteMonitor(client_->display(), client_->root(),
                     XInternAtom(client_->display(), name.c_str(), False));
    check(*client_, "Deleting a monitor");
}

std::uint32_t TestDesktop::atom(const std::string& name) {
    // Atoms are 32-bit values in the X protocol, so the narrowing from long loses nothing. A name
    // the server does not know yet is created.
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
        // Reads at most 1024 units of 32 bits, that is 4096 bytes, of whatever type the property
        // has.
        if (XRRGetOutputProperty(display, resources->outputs[0], XInternAtom(display, name.c_str(), False), 0,
                                 1024, False, False, AnyPropertyType, &type, &format, &count, &after,
                                 &data) == Success &&
            data) {
            // Items of 16 or 32 bits are left out, as Xlib stores the latter as longs; such a
            // property gives an empty result.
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

} // namespace orvane::support
