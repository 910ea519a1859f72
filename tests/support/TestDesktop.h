#pragma once

#include "platform/x11/X11Connection.h"
#include "platform/x11/XServerProcess.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::support {

struct MonitorInfo {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int widthMillimeters = 0;
    int heightMillimeters = 0;
};

struct OutputInfo {
    std::string name;
    bool connected = false;
    // The CRTC's area and mode, when one drives the output.
    bool enabled = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string modeName;
    double refreshRate = 0;
    // Names of every mode the output offers.
    std::vector<std::string> modes;
};

// A private X server shaped like a user's desktop, starting in a mode of the given size with one
// monitor at the origin; its framebuffer can grow. The test's own X client draws on it through
// the methods below. Each test gets its own server.
//  - xvfb: Xvfb, one output ("screen", monitor "screen") and no CRTC to spare; up to 8192×4096.
//  - xorgDummy: Xorg with the dummy video driver and a private config, run as a plain process:
//    16 outputs DUMMY0 to DUMMY15, each with a CRTC of its own, DUMMY0 (monitor "DUMMY0") on.
class TestDesktop {
public:
    enum class Server { xvfb, xorgDummy };

    explicit TestDesktop(int width = 1280, int height = 720, Server server = Server::xvfb);
    // A client of a server started elsewhere (a headless virtual display's); server() is not available.
    TestDesktop(const std::string& displayName, const std::string& authorityFile);
    ~TestDesktop();

    const std::string& displayName() const { return displayName_; }
    const std::string& authorityFile() const { return authorityFile_; }
    platform::x11::XServerProcess& server() { return *server_; }

    // Why Xorg with the dummy driver cannot run here, or none when it can.
    static std::optional<std::string> xorgDummyUnavailable();

    // An unmanaged window with a solid background, mapped at once.
    unsigned long createWindow(int x, int y, int width, int height, std::uint32_t rgb);
    void fill(unsigned long window, int x, int y, int width, int height, std::uint32_t rgb);
    void move(unsigned long window, int x, int y);
    void destroyWindow(unsigned long window);
    // Moves the pointer with XTest, in root coordinates.
    void movePointer(int x, int y);
    // Where the server has the pointer now, in root coordinates.
    std::pair<int, int> pointer();
    // Waits until the server has handled everything this client sent.
    void sync();

    void screenSize(int& width, int& height);
    std::vector<MonitorInfo> monitors();
    std::vector<OutputInfo> outputs();
    // As xrandr and desktops do: has the drivers look at their outputs again.
    void probeOutputs();
    // Every mode the server knows, by name, whether an output offers it or not.
    std::vector<std::string> modeNames();
    // As another client would: adds a mode of that name and size to the output and shows it at
    // (x, y) with the output's first possible CRTC, growing the screen when it must.
    void showMode(const std::string& output, const std::string& modeName, int x, int y, int width,
                  int height);
    // As another client would: turns off the CRTC that drives the output.
    void turnOff(const std::string& output);
    // Adds (or replaces) a monitor without outputs, enlarging the screen when it does not fit.
    void addMonitor(const std::string& name, int x, int y, int width, int height);
    void deleteMonitor(const std::string& name);
    // The atom of a name on this server: a RandR monitor's display identifier.
    std::uint32_t atom(const std::string& name);
    // A property of the first RandR output, as bytes; empty when it has none.
    std::vector<std::uint8_t> outputProperty(const std::string& name);

private:
    void startXvfb(int width, int height);
    void startXorgDummy(int width, int height);

    std::unique_ptr<platform::x11::XServerProcess> server_;
    std::string displayName_;
    std::string authorityFile_;
    std::unique_ptr<platform::x11::X11Connection> client_;
};

// Skips the test with the reason when Xorg with the dummy driver is missing, except under CI
// (CI=true), where the test fails: there, scripts/install-deps has installed it.
#define ORVANE_REQUIRE_XORG_DUMMY()                                                                          \
    do {                                                                                                     \
        if (const auto why = ::orvane::support::TestDesktop::xorgDummyUnavailable()) {                       \
            if (::orvane::support::runsUnderCI()) {                                                          \
                FAIL() << *why << " (under CI=true the dummy-driver X server must be there)";                \
            }                                                                                                \
            GTEST_SKIP() << *why;                                                                            \
        }                                                                                                    \
    } while (false)

// True when the CI environment variable is "true".
bool runsUnderCI();

} // namespace orvane::support
