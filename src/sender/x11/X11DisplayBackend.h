#pragma once

#include "sender/CapturePlatform.h"
#include "sender/DisplayPlatform.h"

#include <memory>
#include <optional>
#include <string>

namespace orvane::platform {
class TaskCancellation;
}

namespace orvane::sender::x11 {

// The X11 ways of making the virtual display: whether each can be had here, and making its
// display and capture platforms. Which one is used is the program's choice.
class X11DisplayBackend {
public:
    // output: an output with a free CRTC of the user's X server (falls back to a monitor);
    // randr: a RandR monitor of the user's X server; headless: a private X server.
    enum class Kind { output, randr, headless };

    static std::optional<Kind> fromName(const std::string& name);
    static const char* name(Kind kind);

    // Why the user's X server cannot take a display, or none: it must be reachable, be X.Org
    // rather than Xwayland, and have RandR 1.5. `displayName` empty means $DISPLAY.
    static std::optional<std::string> serverUnfit(const std::string& displayName = {});
    // Why this kind cannot be had here, or none. output needs a fit server with an output that
    // has a free CRTC; randr a fit server; headless the Xvfb program.
    static std::optional<std::string> unavailable(Kind kind, const std::string& displayName = {});

    static std::shared_ptr<sender::DisplayPlatform>
    makePlatform(Kind kind, const std::string& displayName = {},
                 std::shared_ptr<platform::TaskCancellation> cancellation = nullptr);
    // The capture of a display that such a platform made, reached through its connection.
    static std::shared_ptr<sender::CapturePlatform>
    makeCapturePlatform(const sender::DisplayConnection& connection,
                        std::shared_ptr<platform::TaskCancellation> cancellation = nullptr);
};

} // namespace orvane::sender::x11
