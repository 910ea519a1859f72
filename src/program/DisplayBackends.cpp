/*
 * Puts the mutter platform and the X11 kinds behind one list of backend names and turns a name
 * into platforms for a session. names() and probes() both put "mutter" first and then follow
 * x11Kinds. choose() runs the probe table through DisplayBackendChoice and logs the outcome.
 * make() is a separate step: it takes a name, does not consult the table, and hands the same
 * cancellation to the display and the capture.
 */
#include "program/DisplayBackends.h"

#include "app/MutterProbe.h"
#include "platform/Defaults.h"
#include "platform/Error.h"
#include "sender/mutter/MutterCapturePlatform.h"
#include "sender/mutter/MutterDisplayPlatform.h"
#include "sender/x11/X11DisplayBackend.h"

namespace orvane::program {

namespace {

using sender::x11::X11DisplayBackend;

// mutter's own probe asks the compositor (a test session it stops at once): a refusal still
// counts as available, so that the session shows its permission notice.
std::optional<std::string> mutterRefusesOrLacks() {
    const auto availability = sender::mutter::MutterDisplayPlatform::probe();
    // The result is the reason against the backend, so an empty optional means it can be used.
    if (availability.available) {
        return std::nullopt;
    }
    return availability.reason;
}

DisplayBackends::Platforms makeMutter(const std::shared_ptr<platform::TaskCancellation>& cancellation) {
    auto displays = std::make_shared<sender::mutter::MutterDisplayPlatform>(cancellation);
    // The capture function shares ownership of the display platform, because mutter captures are
    // made from that very object; the connection it is passed is not needed.
    return {"mutter", displays, [displays, cancellation](const sender::DisplayConnection&) {
                return std::make_shared<sender::mutter::MutterCapturePlatform>(displays, cancellation);
            }};
}

std::optional<std::string> mutterUnavailable() {
    // Asked first, so that the compositor is only given a test session when MutterProbe has found
    // nothing against mutter.
    if (auto why = app::MutterProbe::unavailable()) {
        return why;
    }
    return mutterRefusesOrLacks();
}

// The order here is the order in names() and in the probe table, so moving an entry changes which
// backend is tried first.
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
        // The probe runs after this call may have returned, so it holds its own copies of the kind
        // and the display name.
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
    if (name == "mutter") {
        return makeMutter(cancellation);
    }
    // "mutter" is no X11 kind and has been dealt with above; a name unknown here too ends in the
    // error below.
    const auto kind = X11DisplayBackend::fromName(name);
    if (!kind) {
        throw platform::Error("No virtual display backend is called \"" + name + "\"");
    }
    Platforms platforms;
    platforms.name = name;
    platforms.display = X11DisplayBackend::makePlatform(*kind, displayName, cancellation);
    // The display to capture is known only by the connection passed in later, so just the
    // cancellation is kept.
    platforms.capture = [cancellation](const sender::DisplayConnection& connection) {
        return X11DisplayBackend::makeCapturePlatform(connection, cancellation);
    };
    return platforms;
}

} // namespace orvane::program
