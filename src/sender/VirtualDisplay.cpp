/*
 * Creates a virtual display shaped after a panel and puts it into the wanted mode. create derives
 * sizes and refresh rate from the panel, hands a descriptor to the platform, then applies the
 * settings that name the modes to offer. applyMode comes afterwards: it polls the display's modes
 * until one matches pixelSize_, pointSize_ and refreshRate_, then switches to it. These values
 * must agree with what descriptor and settings ask for, or the search ends in modeUnavailable.
 */
#include "sender/VirtualDisplay.h"

#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "sender/VirtualDisplayError.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvane::sender {

namespace {

constexpr int maximumLooks = 40;
constexpr auto lookInterval = std::chrono::milliseconds(50);

// A 144 Hz panel is treated as 120 Hz, a 60 Hz one stays at 60. settings and refreshRate_ both use
// this value, so applyMode looks for a rate that was asked for.
double cappedRefreshRate(const link::PanelGeometry& panel) {
    return static_cast<double>(std::min<std::int64_t>(panel.refreshRate, 120));
}

// The values go to snprintf unconverted, so each must match its format letter, hence the casts to
// long at the calls. Text beyond 255 bytes is cut off.
std::string formatted(const char* format, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

} // namespace

VirtualDisplayDescriptor VirtualDisplay::descriptor(const link::PanelGeometry& panel, DisplayShape shape) {
    // This may be less than the panel's height. With 1000 points over 200 mm and 950 visible, the
    // reported height is 950 × 200 / 1000 = 190 mm; a panel height of 0 gives 0 mm instead of a
    // division by zero.
    const std::int64_t visible = visibleHeight(panel, shape);
    VirtualDisplayDescriptor d;
    d.name = "Orvane";
    d.maxPixelsWide = static_cast<std::uint32_t>(panel.width * panel.scale);
    d.maxPixelsHigh = static_cast<std::uint32_t>(visible * panel.scale);
    d.widthMillimeters = static_cast<double>(panel.widthMillimeters);
    // A below-notch display reports the physical height of the part it covers.
    d.heightMillimeters = panel.height > 0
                              ? static_cast<double>(visible) * static_cast<double>(panel.heightMillimeters) /
                                    static_cast<double>(panel.height)
                              : 0.0;
    d.vendorID = 0x4F52;
    d.productID = 0x564E;
    d.serialNum = 1;
    d.redPrimary = {0.68, 0.32};
    d.greenPrimary = {0.265, 0.69};
    d.bluePrimary = {0.15, 0.06};
    d.whitePoint = {0.3127, 0.329};
    return d;
}

VirtualDisplaySettings VirtualDisplay::settings(const link::PanelGeometry& panel, DisplayShape shape) {
    VirtualDisplaySettings s;
    s.hiDPI = panel.scale > 1;
    const double rate = cappedRefreshRate(panel);
    std::vector<double> rates{rate};
    // 60 Hz is offered beside any other rate, without a duplicate: 120 gives 120 and 60, 60 gives
    // one mode, and 50 gives 60 and 50 after the sort.
    if (rate != 60.0) {
        rates.push_back(60.0);
    }
    std::sort(rates.begin(), rates.end(), [](double a, double b) { return a > b; });
    for (double r : rates) {
        s.modes.push_back(VirtualDisplayModeRequest{static_cast<std::uint32_t>(panel.width),
                                                    static_cast<std::uint32_t>(visibleHeight(panel, shape)),
                                                    r});
    }
    return s;
}

VirtualDisplay::VirtualDisplay(std::shared_ptr<DisplayPlatform> platform, const link::PanelGeometry& panel,
                               DisplayShape shape)
    : platform_(std::move(platform))
    , panel_(panel)
    , shape_(shape) {}

VirtualDisplay::~VirtualDisplay() {
    display_.reset(); // no termination can be reported once the display is gone
    queue_.reset();
}

std::shared_ptr<VirtualDisplay> VirtualDisplay::create(std::shared_ptr<DisplayPlatform> platform,
                                                       const link::PanelGeometry& panel, DisplayShape shape,
                                                       std::function<void(DisplayTermination)> onTermination,
                                                       const platform::TaskCancellation& cancellation) {
    std::shared_ptr<VirtualDisplay> display(new VirtualDisplay(std::move(platform), panel, shape));
    const std::int64_t visible = visibleHeight(panel, shape);
    display->refreshRate_ = cappedRefreshRate(panel);
    display->pointSize_ = Size{panel.width, visible};
    display->pixelSize_ = Size{panel.width * panel.scale, visible * panel.scale};

    auto d = descriptor(panel, shape);
    display->queue_ =
        std::make_shared<platform::SerialQueue>(platform::SerialQueue::bundleLabel(".virtual-display"));
    d.queue = display->queue_;
    // Holds only the caller's function and not the VirtualDisplay; a shared pointer to it in here
    // could keep the display from being released.
    d.terminationHandler = [onTermination = std::move(onTermination)](DisplayTermination why) {
        if (why == DisplayTermination::stoppedByDesktop) {
            platform::Log::info(platform::LogCategory::display, "The desktop stopped the virtual display");
        } else {
            platform::Log::error(platform::LogCategory::display,
                                 "The display server terminated the virtual display");
        }
        if (onTermination) {
            onTermination(why);
        }
    };
    display->display_ = display->platform_->createDisplay(d, cancellation);
    if (!display->display_) {
        throw VirtualDisplayError(VirtualDisplayError::Code::creationFailed);
    }
    if (!display->display_->applySettings(settings(panel, shape))) {
        // The display exists already but its settings were refused; dropping it removes it again
        // before the error is thrown.
        display->display_.reset();
        throw VirtualDisplayError(VirtualDisplayError::Code::settingsRejected);
    }
    display->displayID_ = display->display_->displayID();
    platform::Log::info(
        platform::LogCategory::display,
        formatted("Created virtual display %u: %ld×%ld pt, %ld×%ld px, %ld Hz (%s)", display->displayID_,
                  static_cast<long>(display->pointSize_.width), static_cast<long>(display->pointSize_.height),
                  static_cast<long>(display->pixelSize_.width), static_cast<long>(display->pixelSize_.height),
                  static_cast<long>(display->refreshRate_), std::string(shape.rawValue()).c_str()));
    return display;
}

void VirtualDisplay::applyMode(const platform::TaskCancellation& cancellation) {
    // Up to 40 looks with 50 ms after each, about 2 s in all. The modes are read anew each time,
    // because those of a new display may appear late.
    for (int looks = 0;; ++looks) {
        const auto modes = platform_->allModes(displayID_);
        // Pixels and points must both match: 3456 pixels across at 1728 points is a different mode
        // from 3456 at 3456. Rates may differ by less than 0.5 Hz, so 59.94 passes for 60.
        const auto found = std::find_if(modes.begin(), modes.end(), [this](const DisplayMode& m) {
            return m.pixelWidth == pixelSize_.width && m.pixelHeight == pixelSize_.height &&
                   m.width == pointSize_.width && m.height == pointSize_.height &&
                   std::fabs(m.refreshRate - refreshRate_) < 0.5;
        });
        if (found != modes.end()) {
            // The list serves the log only. A mode with fewer points than pixels across counts as
            // HiDPI.
            std::string offered;
            for (const auto& m : modes) {
                if (m.usableForDesktop && m.width < m.pixelWidth) {
                    if (!offered.empty()) {
                        offered += ", ";
                    }
                    offered += formatted("%ld×%ld@%ld", static_cast<long>(m.width),
                                         static_cast<long>(m.height), std::lround(m.refreshRate));
                }
            }
            platform::Log::info(
                platform::LogCategory::display,
                formatted("HiDPI modes offered for display %u: %s", displayID_, offered.c_str()));
            const auto current = platform_->currentMode(displayID_);
            if (current && current->sameMode(*found)) {
                return;
            }
            // A refused switch is logged and not thrown, so a normal return does not prove that
            // the mode changed; currentPixelSize tells.
            if (const std::int32_t code = platform_->setMode(displayID_, *found); code != 0) {
                platform::Log::error(platform::LogCategory::display,
                                     formatted("Could not set display mode: %d", static_cast<int>(code)));
            }
            return;
        }
        platform_->sleep(lookInterval, cancellation);
        if (looks == maximumLooks - 1) {
            throw VirtualDisplayError(VirtualDisplayError::Code::modeUnavailable);
        }
    }
}

std::optional<VirtualDisplay::Size> VirtualDisplay::currentPixelSize() const {
    const auto mode = platform_->currentMode(displayID_);
    if (!mode) {
        return std::nullopt;
    }
    return Size{mode->pixelWidth, mode->pixelHeight};
}

std::string VirtualDisplay::modeDescription() const {
    const auto mode = platform_->currentMode(displayID_);
    if (!mode) {
        return "—";
    }
    std::string text = std::to_string(mode->width) + " × " + std::to_string(mode->height);
    if (mode->width < mode->pixelWidth) {
        text += " HiDPI";
    }
    // Rounded to whole hertz: 119.88 is shown as 120.
    text += " · " + std::to_string(std::lround(mode->refreshRate)) + " Hz";
    return text;
}

} // namespace orvane::sender
