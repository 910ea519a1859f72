#pragma once

#include "link/PanelGeometry.h"
#include "platform/qt/CancellationToken.h"
#include "platform/qt/Task.h"
#include "sender/DisplayPlatform.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace orvane::sender {
class ScreenCapturer;
class VirtualDisplay;
} // namespace orvane::sender

namespace orvane::session {

class SenderSession;

// The sending session's virtual display and its capture: made for the receiver being connected
// to, made again for another panel, its capture restarted while it fails, and removed once no
// connection has shown it for a while. Publishes through the session that owns it; main thread only.
class SenderCapture {
public:
    explicit SenderCapture(SenderSession& session);
    ~SenderCapture();
    SenderCapture(const SenderCapture&) = delete;
    SenderCapture& operator=(const SenderCapture&) = delete;

    const std::shared_ptr<sender::VirtualDisplay>& display() const { return display_; }
    std::uint64_t generation() const { return generation_; }

    // Makes the display for the panel (and the session's shape), replacing the current one.
    platform::Task<void> resizeDisplay(link::PanelGeometry panel, platform::CancellationToken token);
    // Lets go of the display and its capture.
    void teardown();
    // The display nobody shows goes after the session's unseenDisplayLifetime, unless a connection
    // shows it first.
    void displayUnseen();
    void keepUnseenDisplay();
    // Stops the capture here and now, for the session's destruction.
    void stopCaptureNow();

private:
    platform::Task<void> createDisplay(platform::CancellationToken token);
    platform::Task<void> startCapture(platform::CancellationToken token);
    void captureStopped();
    platform::Task<void> restartCapture(platform::CancellationToken token);
    void displayRemoved(std::uint64_t generation, sender::DisplayTermination why);
    platform::Task<void> removeUnseenDisplay(platform::CancellationToken token);
    void setDisplayFields();
    void clearDisplayFields();

    SenderSession& session_;
    std::shared_ptr<sender::VirtualDisplay> display_;
    std::shared_ptr<sender::ScreenCapturer> capturer_;
    std::uint64_t generation_ = 0;
    // The unseen display's removal, while it waits.
    platform::CancellationToken lingerToken_;
    bool lingering_ = false;
    // The separate server of the last display made, kept across stops.
    std::optional<sender::DisplayConnection> lastSeparate_;
};

} // namespace orvane::session
