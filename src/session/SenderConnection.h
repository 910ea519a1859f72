#pragma once

#include "platform/Error.h"
#include "platform/qt/CancellationToken.h"
#include "platform/qt/OneShot.h"
#include "platform/qt/Task.h"
#include "session/SenderSession.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane::session {

// The sending session's way to a receiver: the browse on the bridge (and what happens while
// DNS-SD is down), the connection loop that picks, resolves and connects to a receiver and runs
// its frame sender, and the pause between attempts. Publishes through the session that owns it;
// main thread only.
class SenderConnection {
public:
    explicit SenderConnection(SenderSession& session);
    ~SenderConnection();
    SenderConnection(const SenderConnection&) = delete;
    SenderConnection& operator=(const SenderConnection&) = delete;

    // Browses on the session's bridge while it is usable and connects; waits for the cable otherwise.
    void followBridge();
    // Stops and releases the browse.
    void stopBrowsing();
    // Stops the browse here and now, for the session's destruction.
    void stopBrowseNow();
    void startConnecting();
    void cancelConnecting();
    // Detaches the link from the current frame sender, which ends its connection.
    void detachSender();
    // The session's receivers changed to a non-empty list.
    void receiversFound();
    // A connection attempt is running.
    bool attempting() const { return attempting_; }

private:
    // The browse stopped because DNS-SD is not running, or runs again.
    void browseAvailability(bool available);
    platform::Task<void> connectionLoop(platform::CancellationToken token);
    platform::Task<void> connectOnce(platform::CancellationToken token);

    SenderSession& session_;
    std::unique_ptr<SenderSession::Browse> browser_;
    std::uint32_t browserInterface_ = 0;
    // The connection loop's cancellation; a fresh one for each loop.
    platform::CancellationToken connectToken_;
    // The connection loop's pause between attempts, and whether browsed names end it.
    platform::CancellationToken pause_;
    bool pauseEndsOnReceivers_ = false;
    bool foundNobody_ = false;      // the last attempt had no receiver to choose
    bool browseDown_ = false;       // avahi-daemon cannot be reached: the status says so
    std::string attemptedReceiver_; // the receiver of the running attempt, for its log line
    bool attempting_ = false;       // a connection attempt is running
    // The running connection's close signal.
    std::optional<platform::OneShot<std::optional<platform::Error>>> closeSignal_;
};

} // namespace orvane::session
