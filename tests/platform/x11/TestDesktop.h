#pragma once

#include "platform/x11/X11Connection.h"
#include "platform/x11/XServerProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::platform::x11::testing {

struct MonitorInfo {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int widthMillimeters = 0;
    int heightMillimeters = 0;
};

// A private Xvfb shaped like a user's desktop: its framebuffer can grow to 8192×4096, but it
// starts in a smaller mode with one monitor ("screen") at the origin. The test's own X client
// draws on it through the methods below. Each test gets its own server.
class TestDesktop {
public:
    explicit TestDesktop(int width = 1280, int height = 720);
    // A client of a server started elsewhere (a headless virtual display's); server() is not available.
    TestDesktop(const std::string& displayName, const std::string& authorityFile);
    ~TestDesktop();

    const std::string& displayName() const { return displayName_; }
    const std::string& authorityFile() const { return authorityFile_; }
    XServerProcess& server() { return *server_; }

    // An unmanaged window with a solid background, mapped at once.
    unsigned long createWindow(int x, int y, int width, int height, std::uint32_t rgb);
    void fill(unsigned long window, int x, int y, int width, int height, std::uint32_t rgb);
    void move(unsigned long window, int x, int y);
    void destroyWindow(unsigned long window);
    // Moves the pointer with XTest, in root coordinates.
    void movePointer(int x, int y);
    // Waits until the server has handled everything this client sent.
    void sync();

    void screenSize(int& width, int& height);
    std::vector<MonitorInfo> monitors();
    // Adds (or replaces) a monitor without outputs, enlarging the screen when it does not fit.
    void addMonitor(const std::string& name, int x, int y, int width, int height);
    void deleteMonitor(const std::string& name);
    // The atom of a name on this server: a RandR monitor's display identifier.
    std::uint32_t atom(const std::string& name);
    // A property of the first RandR output, as bytes; empty when it has none.
    std::vector<std::uint8_t> outputProperty(const std::string& name);

private:
    std::unique_ptr<XServerProcess> server_;
    std::string displayName_;
    std::string authorityFile_;
    std::unique_ptr<X11Connection> client_;
};

} // namespace orvane::platform::x11::testing
