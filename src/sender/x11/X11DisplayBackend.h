#pragma once

#include "sender/DisplayPlatform.h"

#include <memory>
#include <optional>
#include <string>

namespace orvane::platform {
class TaskCancellation;
}

namespace orvane::sender::x11 {

// Which X11 backend makes the virtual display, and making its platform.
class X11DisplayBackend {
public:
    enum class Kind { randr, headless };

    // The "virtualDisplayBackend" user default ("randr" or "headless") wins; otherwise a RandR
    // monitor on an X.Org server with RandR 1.5 that is not Xwayland, else a private server.
    // `displayName` empty means $DISPLAY.
    static Kind choose(const std::optional<std::string>& userDefault, const std::string& displayName = {});
    static std::optional<Kind> fromName(const std::string& name);
    static const char* name(Kind kind);

    static std::shared_ptr<sender::DisplayPlatform>
    makePlatform(Kind kind, const std::string& displayName = {},
                 std::shared_ptr<platform::TaskCancellation> cancellation = nullptr);
};

} // namespace orvane::sender::x11
