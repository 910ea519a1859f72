#pragma once

#include "platform/WakeDescriptor.h"
#include "receiver/RefreshTickSource.h"

#include <memory>
#include <string>
#include <thread>

namespace orvane::receiver::x11 {

// Refresh ticks of an X server's display from the Present extension: it asks for a notification
// at every next frame counter (MSC) and reports each notification's time (UST, the server's
// monotonic clock, which is the host clock) with the interval measured between them. Runs on
// its own connection and thread ("Orvane.ticks").
class PresentRefreshTicks : public RefreshTickSource {
public:
    // window: the window whose CRTC counts (0: the root window of the default screen).
    explicit PresentRefreshTicks(std::string displayName, unsigned long window = 0);
    ~PresentRefreshTicks() override;
    PresentRefreshTicks(const PresentRefreshTicks&) = delete;
    PresentRefreshTicks& operator=(const PresentRefreshTicks&) = delete;

    // Throws platform::Error when the server cannot be reached or has no Present extension.
    void start(std::shared_ptr<DisplayTicks> ticks) override;
    void stop() override;

private:
    void run(std::shared_ptr<DisplayTicks> ticks);

    std::string displayName_;
    unsigned long window_;
    struct Connection;
    std::unique_ptr<Connection> connection_;
    platform::WakeDescriptor wake_;
    std::thread thread_;
};

} // namespace orvane::receiver::x11
