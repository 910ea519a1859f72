#pragma once

#include "sender/CapturePlatform.h"
#include "sender/DisplayBackendChoice.h"
#include "sender/DisplayPlatform.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {
class Defaults;
class TaskCancellation;
} // namespace orvane::platform

namespace orvane::program {

// The ways this system makes the virtual display on Linux desktops, in the order they are tried:
//  1. "mutter": mutter's own virtual monitor, on a GNOME Wayland session;
//  2. "output": an output with a free CRTC of the user's X server (the pointer can enter it);
//  3. "randr": a RandR monitor of the user's X server (the pointer cannot enter it);
//  4. "headless": a private headless X server shaped after the receiver's panel.
// The "virtualDisplayBackend" user default, or a program's option, may name one instead.
class DisplayBackends {
public:
    static constexpr std::string_view userDefaultKey = "virtualDisplayBackend";

    // A backend's display platform and the capture of the displays it makes.
    struct Platforms {
        std::string name;
        std::shared_ptr<sender::DisplayPlatform> display;
        std::function<std::shared_ptr<sender::CapturePlatform>(const sender::DisplayConnection&)> capture;
    };

    // The backends' names, in the order they are tried.
    static std::vector<std::string> names();
    // The table the choice runs over. `displayName` empty means $DISPLAY.
    static std::vector<sender::DisplayBackendProbe> probes(const std::string& displayName = {});
    // The text stored under "virtualDisplayBackend", if any.
    static std::optional<std::string> userDefault(const platform::Defaults& defaults);
    // Chooses over probes(displayName), `named` by `namedBy` (the user default, an option), and
    // logs the choice and why in "display".
    static sender::DisplayBackendChoice choose(const std::optional<std::string>& named,
                                               const std::string& namedBy,
                                               const std::string& displayName = {});
    // The platforms of the backend so named; throws platform::Error when it cannot be made here.
    static Platforms make(const std::string& name, const std::string& displayName = {},
                          std::shared_ptr<platform::TaskCancellation> cancellation = nullptr);
};

} // namespace orvane::program
