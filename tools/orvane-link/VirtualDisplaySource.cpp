#include "VirtualDisplaySource.h"

#include "Commands.h"
#include "ToolOutput.h"
#include "UsageError.h"
#include "platform/x11/X11Connection.h"
#include "sender/VirtualDisplay.h"
#include "sender/x11/X11CapturePlatform.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace orvane::tools {

namespace {

using sender::x11::X11DisplayBackend;

// The X servers' usual 96 dots per inch, so that programs on the display keep their usual sizes.
std::int64_t millimetres(int pixels) {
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

void VirtualDisplaySource::checkRandR() {
    const char* environment = std::getenv("DISPLAY");
    const std::string display = environment ? environment : "";
    if (display.empty()) {
        throw platform::Error("--virtual-display randr needs $DISPLAY to name an X.Org server with RandR 1.5 "
                              "(without one, use --virtual-display headless)");
    }
    try {
        platform::x11::X11Connection probe(display);
    } catch (const platform::Error& error) {
        throw platform::Error("--virtual-display randr cannot reach $DISPLAY (" + display +
                              "): " + error.what());
    }
    if (X11DisplayBackend::choose(std::nullopt, display) != Backend::randr) {
        throw platform::Error(
            "--virtual-display randr needs an X.Org server with RandR 1.5, and the one on " + display +
            " is not (Xwayland or an older server); use --virtual-display headless");
    }
}

VirtualDisplaySource::VirtualDisplaySource(Backend backend, int width, int height)
    : backend_(backend)
    , width_(width)
    , height_(height) {
    if (backend == Backend::randr) {
        checkRandR();
    }
    auto platform = X11DisplayBackend::makePlatform(backend);
    try {
        display_ = std::make_unique<sender::CapturedDisplay>(
            std::move(platform),
            [](const sender::DisplayConnection& connection) {
                return std::make_shared<sender::x11::X11CapturePlatform>(connection.name,
                                                                         connection.authorityFile);
            },
            panelFor(width, height), sender::DisplayShape::fullPanel);
    } catch (const platform::Error& error) {
        throw platform::Error("Could not make the " + std::string(X11DisplayBackend::name(backend)) +
                              " virtual display of " + sizeText(width, height) + ": " + error.what());
    }
}

void VirtualDisplaySource::onEnd(End end) {
    display_->onEnd([end = std::move(end)](const sender::CapturedDisplay::End& ended) { end(ended.reason); });
}

void VirtualDisplaySource::start(Deliver deliver) {
    display_->start([deliver = std::move(deliver)](const sender::CapturedFrame& frame) { deliver(frame); });
}

std::string VirtualDisplaySource::monitorPlacement() const {
    try {
        platform::x11::X11Connection client(display_->connection().name,
                                            display_->connection().authorityFile);
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(client.display(), client.root(), True, &count);
        std::string placement;
        for (int i = 0; i < count; ++i) {
            if (display_->display() &&
                static_cast<std::uint32_t>(monitors[i].name) == display_->display()->displayID()) {
                placement = "+" + std::to_string(monitors[i].x) + "+" + std::to_string(monitors[i].y);
            }
        }
        if (monitors) {
            XRRFreeMonitors(monitors);
        }
        return placement;
    } catch (const platform::Error&) {
        return {};
    }
}

std::string VirtualDisplaySource::description() const {
    if (!display_->display()) {
        return "the virtual display is gone";
    }
    const sender::DisplayConnection& connection = display_->connection();
    const std::string& mode = display_->modeDescription();
    if (backend_ == Backend::headless) {
        return "virtual display \"Orvane\" " + mode + " on a private X server; start programs there with " +
               "DISPLAY=" + connection.name + " XAUTHORITY=" + connection.authorityFile;
    }
    const std::string placement = monitorPlacement();
    return "virtual display \"Orvane\" " + mode + " is a monitor of DISPLAY=" + connection.name +
           (placement.empty() ? "" : " at " + placement) + "; move windows there to send them";
}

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
    VirtualDisplaySource::Backend backend = X11DisplayBackend::choose(std::nullopt);
    if (const auto name = context.options.value("--virtual-display")) {
        const auto chosen = X11DisplayBackend::fromName(*name);
        if (!chosen) {
            throw UsageError("Option --virtual-display needs randr or headless, not \"" + *name + "\"");
        }
        backend = *chosen;
    }
    auto source = std::make_unique<VirtualDisplaySource>(backend, context.size->width, context.size->height);
    ToolOutput::note(source->description());
    return source;
}

} // namespace orvane::tools
