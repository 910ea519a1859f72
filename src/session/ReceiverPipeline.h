#pragma once

#include "link/SharedSettings.h"
#include "receiver/DisplayTicks.h"
#include "receiver/ReceivePipeline.h"
#include "session/ReceiverDisplay.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace orvane::session {

// One connection's renderer as the receiver session drives it. The connection handler owns it;
// settings that arrive from the sender go to the session, which syncs them with the user defaults
// and applies them back through setPacing.
class ReceiverPipeline : public receiver::ReceivePipeline {
public:
    using SettingsArrived = std::function<void(const link::SharedSettings&)>;

    // Set before the connection starts. Main thread.
    void setOnSettings(SettingsArrived onSettings) { onSettings_ = std::move(onSettings); }
    void applySettings(const link::SharedSettings& settings) final {
        if (onSettings_) {
            onSettings_(settings);
        }
    }

    // The renderer's settings, each under its lock.
    virtual void setPacing(bool pacesFrames, std::int64_t floorNanos) = 0;
    virtual void setRefreshInterval(double seconds) = 0;
    virtual void setDisplayTicks(std::shared_ptr<receiver::DisplayTicks> ticks) = 0;
    // The window and the driver drawing this renderer's frames into it, the driver not started.
    // Main thread. Throws platform::Error when the window or its surface cannot be made.
    virtual std::unique_ptr<ReceiverDisplay> makeDisplay(const ReceiverDisplay::Request& request) = 0;

private:
    SettingsArrived onSettings_;
};

} // namespace orvane::session
