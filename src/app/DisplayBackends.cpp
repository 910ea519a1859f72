#include "app/DisplayBackends.h"

#include "app/MutterProbe.h"
#include "platform/Defaults.h"
#include "platform/Error.h"
#include "sender/x11/X11DisplayBackend.h"

namespace orvane::app {

namespace {

using sender::x11::X11DisplayBackend;

// ---- Hook: the mutter backend ---------------------------------------------------------------
// The mutter display and capture platforms (src/sender/mutter) are not part of this build yet.
// Until they are, the mutter entry passes its session checks (a Wayland session, mutter's
// screen cast on the session bus) and then reports "unavailable: not built", and the choice
// moves on. To plug them in: link orvane_sender_mutter in src/app/CMakeLists.txt, let
// mutterNotBuilt() return none, and build the platforms in makeMutter().
std::optional<std::string> mutterNotBuilt() {
    return std::string("not built");
}

DisplayBackends::Platforms makeMutter(const std::shared_ptr<platform::TaskCancellation>& /*cancellation*/) {
    throw platform::Error("The mutter virtual display is unavailable: not built");
}
// ---- End of the hook ------------------------------------------------------------------------

std::optional<std::string> mutterUnavailable() {
    if (auto why = MutterProbe::unavailable()) {
        return why;
    }
    return mutterNotBuilt();
}

// The order here is the order in which the X11 backends are listed and probed.
const X11DisplayBackend::Kind x11Kinds[] = {X11DisplayBackend::Kind::output, X11DisplayBackend::Kind::randr,
                                            X11DisplayBackend::Kind::headless};

} // namespace

std::vector<std::string> DisplayBackends::names() {
    std::vector<std::string> result{"mutter"};
    for (const auto kind : x11Kinds) {
        result.emplace_back(X11DisplayBackend::name(kind));
    }
    return result;
}

std::vector<sender::DisplayBackendProbe> DisplayBackends::probes(const std::string& displayName) {
    std::vector<sender::DisplayBackendProbe> table{{"mutter", mutterUnavailable}};
    for (const auto kind : x11Kinds) {
        // Captured by value, because the probe may run after this loop and the caller's string are
        // gone.
        table.push_back({X11DisplayBackend::name(kind),
                         [kind, displayName] { return X11DisplayBackend::unavailable(kind, displayName); }});
    }
    return table;
}

std::optional<std::string> DisplayBackends::userDefault(const platform::Defaults& defaults) {
    return defaults.text(userDefaultKey);
}

sender::DisplayBackendChoice DisplayBackends::choose(const std::optional<std::string>& named,
                                                     const std::string& namedBy,
                                                     const std::string& displayName) {
    auto choice = sender::DisplayBackendChoice::choose(probes(displayName), named, namedBy);
    choice.log();
    return choice;
}

DisplayBackends::Platforms DisplayBackends::make(const std::string& name, const std::string& displayName,
                                                 std::shared_ptr<platform::TaskCancellation> cancellation) {
    // Handled before the X11 lookup, since mutter is not one of the X11 kinds.
    if (name == "mutter") {
        return makeMutter(cancellation);
    }
    const auto kind = X11DisplayBackend::fromName(name);
    if (!kind) {
        throw platform::Error("No virtual display backend is called \"" + name + "\"");
    }
    Platforms platforms;
    platforms.name = name;
    platforms.display = X11DisplayBackend::makePlatform(*kind, displayName, cancellation);
    // The connection is known only once a display exists, so capture is a factory called later;
    // the cancellation is shared with the display platform.
    platforms.capture = [cancellation](const sender::DisplayConnection& connection) {
        return X11DisplayBackend::makeCapturePlatform(connection, cancellation);
    };
    return platforms;
}

} // namespace orvane::app
