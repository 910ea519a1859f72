#include "VirtualDisplaySource.h"

#if ORVANE_HAVE_X11

#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/x11/X11Connection.h"
#include "sender/ScreenCapturer.h"
#include "sender/VirtualDisplay.h"
#include "sender/VirtualDisplayError.h"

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

VirtualDisplaySource::VirtualDisplaySource(app::DisplayBackends::Platforms backend, int width, int height)
    : backend_(std::move(backend))
    , width_(width)
    , height_(height)
    , outlet_(std::make_shared<Outlet>()) {
    const std::weak_ptr<Outlet> outlet = outlet_;
    try {
        display_ = sender::VirtualDisplay::create(backend_.display, panelFor(width, height),
                                                  sender::DisplayShape::fullPanel, [outlet] {
                                                      if (auto o = outlet.lock()) {
                                                          o->ended("The virtual display ended");
                                                      }
                                                  });
        display_->applyMode();
    } catch (const platform::Error& error) {
        display_.reset();
        throw platform::Error("Could not make the " + backend_.name + " virtual display of " +
                              sizeText(width, height) + ": " + error.what());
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
    auto capture = backend_.capture(connection_);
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
    if (queue_) {
        queue_->drain(); // a delivery still running may hold the capturer, which holds the queue
    }
    queue_.reset();
    // Removes the monitor and gives its space back, or ends the private server.
    display_.reset();
}

std::optional<VirtualDisplaySource::Placement> VirtualDisplaySource::placement() const {
    try {
        platform::x11::X11Connection client(connection_.name, connection_.authorityFile);
        Display* display = client.display();
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, client.root(), True, &count);
        std::optional<Placement> result;
        for (int i = 0; i < count; ++i) {
            if (static_cast<std::uint32_t>(monitors[i].name) != display_->displayID()) {
                continue;
            }
            result = Placement{monitors[i].x, monitors[i].y, {}};
            XRRScreenResources* resources =
                monitors[i].noutput > 0 ? XRRGetScreenResourcesCurrent(display, client.root()) : nullptr;
            if (XRROutputInfo* output =
                    resources ? XRRGetOutputInfo(display, resources, monitors[i].outputs[0]) : nullptr) {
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
    if (!display_) {
        return "the virtual display is gone";
    }
    const std::string display = "virtual display \"Orvane\" " + mode_;
    if (backend_.name == "headless") {
        return display + " on a private X server; start programs there with DISPLAY=" + connection_.name +
               " XAUTHORITY=" + connection_.authorityFile;
    }
    if (backend_.name != "output" && backend_.name != "randr") {
        return display + " is part of the desktop";
    }
    const auto where = placement();
    const std::string at = where ? " at +" + std::to_string(where->x) + "+" + std::to_string(where->y) : "";
    if (where && !where->output.empty()) {
        return display + " is output " + where->output + " of DISPLAY=" + connection_.name + at +
               "; the pointer and windows can enter it";
    }
    return display + " is a monitor of DISPLAY=" + connection_.name + at +
           "; move windows there to send them (the pointer cannot enter it)";
}

} // namespace orvane::tools

#endif
