/*
 * Turns the command line's choice of virtual display into a capture source.
 * makeVirtualDisplaySource validates the options, settles on a backend, checks the user's X server
 * where the backend needs it, and then constructs the source, whose constructor makes the display.
 * Frames and the end of the capture pass from the owned CapturedDisplay to the caller's callbacks
 * through small adapters. For the line shown to the user, description asks placement, which looks
 * the display up among the X server's monitors over a connection of its own.
 */
#include "VirtualDisplaySource.h"

#include "Commands.h"
#include "ToolOutput.h"
#include "UsageError.h"
#include "platform/x11/X11Connection.h"
#include "sender/VirtualDisplay.h"
#include "sender/x11/X11DisplayBackend.h"
#include "settings/StoredDefaults.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace orvane::tools {

namespace {

// The X servers' usual 96 dots per inch, so that programs on the display keep their usual sizes.
std::int64_t millimetres(int pixels) {
    // 1920 pixels give 508 mm and 1080 give 286 (285.75 rounded). A single pixel would round to 0,
    // so the result is raised to at least 1.
    return std::max<std::int64_t>(1, std::lround(pixels * 25.4 / 96.0));
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + "×" + std::to_string(height);
}

} // namespace

link::PanelGeometry VirtualDisplaySource::panelFor(int width, int height) {
    return link::PanelGeometry{
        .width = width,
        .height = height,
        .scale = 1,
        .notchHeight = 0,
        .widthMillimeters = millimetres(width),
        .heightMillimeters = millimetres(height),
        // The capture's own limit: the display offers 120 and 60 Hz and runs at 120.
        .refreshRate = 120,
    };
}

// The backend's name is kept because the error below and the wording in description depend on it;
// the display and capture parts are moved into CapturedDisplay.
VirtualDisplaySource::VirtualDisplaySource(program::DisplayBackends::Platforms backend, int width, int height)
    : backend_(backend.name)
    , width_(width)
    , height_(height) {
    // The rethrown error adds the backend and the size, which the inner message need not mention.
    try {
        display_ = std::make_unique<sender::CapturedDisplay>(
            std::move(backend.display), std::move(backend.capture), panelFor(width, height),
            sender::DisplayShape::fullPanel);
    } catch (const platform::Error& error) {
        throw platform::Error("Could not make the " + backend_ + " virtual display of " +
                              sizeText(width, height) + ": " + error.what());
    }
}

void VirtualDisplaySource::onEnd(End end) {
    // The caller's End takes just the reason, so the adapter unwraps it from the display's own end
    // record.
    display_->onEnd([end = std::move(end)](const sender::CapturedDisplay::End& ended) { end(ended.reason); });
}

void VirtualDisplaySource::start(Deliver deliver) {
    display_->start([deliver = std::move(deliver)](const sender::CapturedFrame& frame) { deliver(frame); });
}

// Finds the monitor whose name atom equals the display's ID. The result is empty when there is no
// such monitor, the display is gone, or the server cannot be reached; description then leaves the
// position out.
std::optional<VirtualDisplaySource::Placement> VirtualDisplaySource::placement() const {
    try {
        platform::x11::X11Connection client(display_->connection().name,
                                            display_->connection().authorityFile);
        Display* display = client.display();
        int count = 0;
        // True asks for active monitors only. The returned array belongs to this function and is
        // freed after the loop.
        XRRMonitorInfo* monitors = XRRGetMonitors(display, client.root(), True, &count);
        std::optional<Placement> result;
        for (int i = 0; i < count; ++i) {
            if (!display_->display() ||
                static_cast<std::uint32_t>(monitors[i].name) != display_->display()->displayID()) {
                continue;
            }
            // The position is recorded before the output is looked up, so a monitor without an
            // output still yields a placement, with an empty output name.
            result = Placement{monitors[i].x, monitors[i].y, {}};
            // Resources are fetched only when the monitor lists an output, since outputs[0] does
            // not exist otherwise. The null checks that follow let a failed query fall through to
            // the clean-up.
            XRRScreenResources* resources =
                monitors[i].noutput > 0 ? XRRGetScreenResourcesCurrent(display, client.root()) : nullptr;
            if (XRROutputInfo* output =
                    resources ? XRRGetOutputInfo(display, resources, monitors[i].outputs[0]) : nullptr) {
                // An output that no CRTC drives shows nothing, so its name is not reported.
                if (output->crtc) {
                    result->output.assign(output->name, static_cast<std::size_t>(output->nameLen));
                }
                XRRFreeOutputInfo(output);
            }
            if (resources) {
                XRRFreeScreenResources(resources);
            }
        }
        if (monitors) {
            XRRFreeMonitors(monitors);
        }
        return result;
    } catch (const platform::Error&) {
        return std::nullopt;
    }
}

std::string VirtualDisplaySource::description() const {
    // This check comes first because modeDescription and the connection details describe a display
    // that still exists.
    if (!display_->display()) {
        return "the virtual display is gone";
    }
    const sender::DisplayConnection& connection = display_->connection();
    const std::string display = "virtual display \"Orvane\" " + display_->modeDescription();
    if (backend_ == "headless") {
        return display + " on a private X server; start programs there with DISPLAY=" + connection.name +
               " XAUTHORITY=" + connection.authorityFile;
    }
    // Past this test the backend is "output" or "randr", both on the X server of DISPLAY, where a
    // position can be looked up.
    if (backend_ != "output" && backend_ != "randr") {
        return display + " is part of the desktop";
    }
    const auto where = placement();
    // A monitor to the right of a 1920-pixel-wide screen reads " at +1920+0".
    const std::string at = where ? " at +" + std::to_string(where->x) + "+" + std::to_string(where->y) : "";
    // A named output means the pointer can enter the display; without one it is described as a
    // bare monitor, which takes windows but not the pointer.
    if (where && !where->output.empty()) {
        return display + " is output " + where->output + " of DISPLAY=" + connection.name + at +
               "; the pointer and windows can enter it";
    }
    return display + " is a monitor of DISPLAY=" + connection.name + at +
           "; move windows there to send them (the pointer cannot enter it)";
}

namespace {

// The user's own X server must take the display: said here, before anything is made.
void checkServer(const std::string& backend) {
    // getenv returns null for an unset variable; unset and empty are treated alike.
    const char* environment = std::getenv("DISPLAY");
    const std::string display = environment ? environment : "";
    if (display.empty()) {
        throw platform::Error("--virtual-display " + backend +
                              " needs $DISPLAY to name an X.Org server with RandR 1.5 (without one, use "
                              "--virtual-display headless)");
    }
    try {
        // Opened just to see whether the server answers, and closed at the end of the try block.
        // Doing this before serverUnfit gives an unreachable server its own message, distinct from
        // an unsuitable one.
        platform::x11::X11Connection probe(display);
    } catch (const platform::Error& error) {
        throw platform::Error("--virtual-display " + backend + " cannot reach $DISPLAY (" + display +
                              "): " + error.what());
    }
    if (const auto why = sender::x11::X11DisplayBackend::serverUnfit(display)) {
        throw platform::Error("--virtual-display " + backend + " needs an X.Org server with RandR 1.5, and " +
                              *why + "; use --virtual-display headless");
    }
}

} // namespace

std::string virtualDisplayKinds() {
    std::string text = "auto";
    for (const auto& name : program::DisplayBackends::names()) {
        text += "|" + name;
    }
    return text;
}

// Usage errors are raised before any backend is chosen, and the server is checked before the
// display is made, so a rejected request leaves no display behind.
std::unique_ptr<CaptureSource> makeVirtualDisplaySource(const SourceContext& context) {
    if (!context.size) {
        throw UsageError("The virtual-display source needs --size WxH");
    }
    for (const char* option : {"--pattern", "--fps"}) {
        if (context.options.has(option)) {
            throw UsageError(std::string(option) +
                             " belongs to the synthetic source; a virtual display is captured when it "
                             "changes, at most 120 times a second");
        }
    }
    const std::string option = context.options.value("--virtual-display").value_or("auto");
    std::optional<std::string> named;
    std::string namedBy;
    if (option == "auto") {
        // The stored defaults are read only for "auto"; an explicit option overrides them. namedBy
        // records where the name came from, for choose.
        const settings::StoredDefaults stored;
        named = program::DisplayBackends::userDefault(stored.defaults());
        namedBy = "the user default \"" + std::string(program::DisplayBackends::userDefaultKey) + "\"";
    } else {
        const auto names = program::DisplayBackends::names();
        if (std::find(names.begin(), names.end(), option) == names.end()) {
            std::string list = "auto";
            for (std::size_t i = 0; i < names.size(); ++i) {
                // With three names a, b and c the text becomes "auto, a, b or c": the last name
                // gets " or ", the earlier ones a comma.
                list += (i + 1 < names.size() ? ", " : " or ") + names[i];
            }
            throw UsageError("Option --virtual-display needs " + list + ", not \"" + option + "\"");
        }
        named = option;
        namedBy = "--virtual-display";
    }
    const auto choice = program::DisplayBackends::choose(named, namedBy);
    ToolOutput::note("virtual display backend: " + choice.name() + " (" + choice.reason() + ")");
    // The test uses the chosen name rather than the option, so "auto" resolving to one of these
    // backends is checked as well.
    if (choice.name() == "output" || choice.name() == "randr") {
        checkServer(choice.name());
    }
    auto source = std::make_unique<VirtualDisplaySource>(program::DisplayBackends::make(choice.name()),
                                                         context.size->width, context.size->height);
    ToolOutput::note(source->description());
    return source;
}

} // namespace orvane::tools
