// The "virtual-display" capture source: a real virtual display of --size pixels, captured.

#include "SourceRegistry.h"

#if ORVANE_HAVE_X11

#include "ToolOutput.h"
#include "ToolSettings.h"
#include "UsageError.h"
#include "VirtualDisplaySource.h"
#include "app/DisplayBackends.h"
#include "platform/Error.h"
#include "platform/x11/X11Connection.h"
#include "sender/x11/X11DisplayBackend.h"

#include <algorithm>
#include <cstdlib>

namespace orvane::tools {

namespace {

// With backends named a and b this gives "auto|a|b", the form shown as the option's value in the
// help.
std::string kinds() {
    std::string text = "auto";
    for (const auto& name : app::DisplayBackends::names()) {
        text += "|" + name;
    }
    return text;
}

// The user's own X server must take the display: said here, before anything is made.
void checkServer(const std::string& backend) {
    const char* environment = std::getenv("DISPLAY");
    // getenv returns null for an unset variable, which a std::string must not be built from; unset
    // and empty then count as the same.
    const std::string display = environment ? environment : "";
    if (display.empty()) {
        throw platform::Error("--virtual-display " + backend +
                              " needs $DISPLAY to name an X.Org server with RandR 1.5 (without one, use "
                              "--virtual-display headless)");
    }
    try {
        // The connection is opened just to learn whether it can be; it goes out of scope at the
        // end of the try block.
        platform::x11::X11Connection probe(display);
    } catch (const platform::Error& error) {
        throw platform::Error("--virtual-display " + backend + " cannot reach $DISPLAY (" + display +
                              "): " + error.what());
    }
    // A value here is the reason the server cannot be used, worded to follow "and" in the message;
    // no value lets the caller go on.
    if (const auto why = sender::x11::X11DisplayBackend::serverUnfit(display)) {
        throw platform::Error("--virtual-display " + backend + " needs an X.Org server with RandR 1.5, and " +
                              *why + "; use --virtual-display headless");
    }
}

// Constructing this object at namespace scope is what registers the source, so kinds() already
// runs during static initialization. The create function checks the options, settles on a backend,
// probes the X server if that backend uses the user's own, and only then makes the display.
const SourceRegistrar registrar{{
    .name = "virtual-display",
    .help = "captures a virtual display of --size pixels: mutter's on GNOME Wayland, an output with a free "
            "CRTC or a RandR monitor beside $DISPLAY, or a private X server",
    .options = {{"--virtual-display", kinds(),
                 "send a virtual display made this way (auto, also with --source alone: the "
                 "\"virtualDisplayBackend\" user default, else the first that can be had here)"}},
    .selectedBy = "--virtual-display",
    .needsGuiApplication = false,
    .create = [](const SourceContext& context) -> std::unique_ptr<CaptureSource> {
        if (!context.size) {
            throw UsageError("The virtual-display source needs --size WxH");
        }
        // These options are refused rather than ignored, so that nobody believes they set the rate
        // or content of a real display.
        for (const char* option : {"--pattern", "--fps"}) {
            if (context.options.has(option)) {
                throw UsageError(std::string(option) +
                                 " belongs to the synthetic source; a virtual display is captured when it "
                                 "changes, at most 120 times a second");
            }
        }
        // Selecting the source without the option is the same as asking for "auto".
        const std::string option = context.options.value("--virtual-display").value_or("auto");
        std::optional<std::string> named;
        std::string namedBy;
        if (option == "auto") {
            // The stored preference may be absent; named then stays empty and choose() decides.
            // The name is not checked against the list here, unlike one given on the command line.
            named = app::DisplayBackends::userDefault(*ToolSettings::defaults());
            namedBy = "the user default \"" + std::string(app::DisplayBackends::userDefaultKey) + "\"";
        } else {
            const auto names = app::DisplayBackends::names();
            if (std::find(names.begin(), names.end(), option) == names.end()) {
                std::string list = "auto";
                for (std::size_t i = 0; i < names.size(); ++i) {
                    // The last name is joined with "or": for a, b and c the text becomes "auto, a,
                    // b or c".
                    list += (i + 1 < names.size() ? ", " : " or ") + names[i];
                }
                throw UsageError("Option --virtual-display needs " + list + ", not \"" + option + "\"");
            }
            named = option;
            namedBy = "--virtual-display";
        }
        const auto choice = app::DisplayBackends::choose(named, namedBy);
        ToolOutput::note("virtual display backend: " + choice.name() + " (" + choice.reason() + ")");
        // Just these two backends put the display on the server $DISPLAY names, so the others can
        // be used without one.
        if (choice.name() == "output" || choice.name() == "randr") {
            checkServer(choice.name());
        }
        auto source = std::make_unique<VirtualDisplaySource>(app::DisplayBackends::make(choice.name()),
                                                             context.size->width, context.size->height);
        // The description asks the live display for its mode and place, so it can be written only
        // after construction has succeeded.
        ToolOutput::note(source->description());
        return source;
    },
}};

} // namespace

} // namespace orvane::tools

#endif
