#include "VirtualDisplaySource.h"

#if ORVANE_HAVE_X11

#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/x11/X11Connection.h"
#include "sender/ScreenCapturer.h"
#include "sender/VirtualDisplay.h"
#include "sender/VirtualDisplayError.h"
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

void VirtualDisplaySource::Outlet::frame(sender::CapturedFrame frame) {
    std::lock_guard guard(mutex);
    if (deliver) {
        deliver(std::move(frame));
    }
}

void VirtualDisplaySource::Outlet::ended(std::string error) {
    std::lock_guard guard(mutex);
    if (stopped || endReason) {
        return;
    }
    deliver = nullptr;
    endReason = std::move(error);
    reportEnd();
}

void VirtualDisplaySource::Outlet::reportEnd() {
    if (end && endReason && !endReported) {
        endReported = true;
        std::exchange(end, nullptr)(*endReason);
    }
}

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
    , height_(height)
    , outlet_(std::make_shared<Outlet>()) {
    if (backend == Backend::randr) {
        checkRandR();
    }
    platform_ = X11DisplayBackend::makePlatform(backend);
    const std::weak_ptr<Outlet> outlet = outlet_;
    try {
        display_ = sender::VirtualDisplay::create(platform_, panelFor(width, height),
                                                  sender::DisplayShape::fullPanel, [outlet] {
                                                      if (auto o = outlet.lock()) {
                                                          o->ended("The virtual display ended");
                                                      }
                                                  });
        display_->applyMode();
    } catch (const platform::Error& error) {
        display_.reset();
        throw platform::Error("Could not make the " + std::string(X11DisplayBackend::name(backend)) +
                              " virtual display of " + sizeText(width, height) + ": " + error.what());
    }
    connection_ = display_->connection();
    mode_ = display_->modeDescription();
}

VirtualDisplaySource::~VirtualDisplaySource() {
    stop();
}

void VirtualDisplaySource::onEnd(End end) {
    std::lock_guard guard(outlet_->mutex);
    if (outlet_->stopped) {
        return;
    }
    outlet_->end = std::move(end);
    outlet_->reportEnd(); // the display may have ended before anyone listened
}

void VirtualDisplaySource::start(Deliver deliver) {
    if (!display_ || capturer_) {
        throw platform::Error("The virtual display is not there to capture");
    }
    {
        std::lock_guard guard(outlet_->mutex);
        if (outlet_->endReason) {
            throw platform::Error(*outlet_->endReason);
        }
        outlet_->deliver = std::move(deliver);
    }
    queue_ = std::make_shared<platform::SerialQueue>(platform::SerialQueue::bundleLabel(".capture"));
    auto capture =
        std::make_shared<sender::x11::X11CapturePlatform>(connection_.name, connection_.authorityFile);
    const std::weak_ptr<Outlet> outlet = outlet_;
    capturer_ = sender::ScreenCapturer::create(
        capture, display_->displayID(), width_, height_,
        [outlet](const sender::CapturedFrame& frame) {
            if (auto o = outlet.lock()) {
                o->frame(frame);
            }
        },
        [outlet](const platform::Error& error) {
            if (auto o = outlet.lock()) {
                o->ended("Capture stopped: " + std::string(error.what()));
            }
        },
        queue_);
    capturer_->start();
}

void VirtualDisplaySource::stop() {
    {
        std::lock_guard guard(outlet_->mutex);
        outlet_->stopped = true;
        outlet_->deliver = nullptr;
        outlet_->end = nullptr;
    }
    if (capturer_) {
        try {
            capturer_->stop();
        } catch (const platform::Error& error) {
            platform::Log::error(platform::LogCategory::capture,
                                 "Stopping the capture failed: " + std::string(error.what()));
        }
        capturer_.reset();
    }
    queue_.reset();
    // Removes the monitor and gives its space back, or ends the private server.
    display_.reset();
    platform_.reset();
}

std::string VirtualDisplaySource::monitorPlacement() const {
    try {
        platform::x11::X11Connection client(connection_.name, connection_.authorityFile);
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(client.display(), client.root(), True, &count);
        std::string placement;
        for (int i = 0; i < count; ++i) {
            if (static_cast<std::uint32_t>(monitors[i].name) == display_->displayID()) {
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
    if (!display_) {
        return "the virtual display is gone";
    }
    if (backend_ == Backend::headless) {
        return "virtual display \"Orvane\" " + mode_ + " on a private X server; start programs there with " +
               "DISPLAY=" + connection_.name + " XAUTHORITY=" + connection_.authorityFile;
    }
    const std::string placement = monitorPlacement();
    return "virtual display \"Orvane\" " + mode_ + " is a monitor of DISPLAY=" + connection_.name +
           (placement.empty() ? "" : " at " + placement) + "; move windows there to send them";
}

} // namespace orvane::tools

#endif
