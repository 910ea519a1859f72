/*
 * Looks for receivers on the bridge's interface and keeps one loop running that connects to one of
 * them, stays with it until the connection ends, pauses for a second and tries again. followBridge
 * starts the browser and the loop when the link is up and ends both when it is not. An attempt
 * picks and resolves a receiver, has SenderCapture provide a matching display, opens the stream on
 * a worker and puts a FrameSender into the session's link. It then waits on closeSignal_, which
 * the sender's failure or detachSender delivers; connectToken_ ends the whole loop.
 */
#include "session/SenderConnection.h"

#include "discovery/AvahiConnection.h"
#include "link/SocketAddress.h"
#include "link/TCPStream.h"
#include "link/WireEncodings.h"
#include "measurement/SenderStats.h"
#include "platform/CancellationError.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/qt/BlockingCall.h"
#include "platform/qt/MainThread.h"
#include "sender/CaptureError.h"
#include "sender/CaptureLink.h"
#include "sender/FrameSender.h"
#include "sender/ReceiverConnector.h"
#include "sender/VirtualDisplay.h"
#include "session/Formatted.h"
#include "session/SenderCapture.h"
#include "session/StepCancellation.h"
#include "settings/SettingsSync.h"
#include "settings/SharedSettingsStore.h"

#include <QPointer>
#include <algorithm>
#include <limits>

namespace orvane::session {

using namespace std::chrono_literals;
using platform::CancellationToken;
using platform::Task;
using Status = SenderSession::Status;

SenderConnection::SenderConnection(SenderSession& session)
    : session_(session) {}

SenderConnection::~SenderConnection() = default;

void SenderConnection::stopBrowsing() {
    if (browser_) {
        browser_->stop();
        browser_.reset();
    }
}

// Leaves browser_ set, unlike stopBrowsing, which also lets go of it.
void SenderConnection::stopBrowseNow() {
    if (browser_) {
        browser_->stop();
    }
}

// Begins afresh at each call: the old browser and its names go first, so that a receiver seen on
// an earlier interface cannot be picked on the new one.
void SenderConnection::followBridge() {
    stopBrowsing();
    session_.setReceivers({});
    const auto& bridge = session_.bridge_;
    // No network interface has index 0, so there would be nothing to browse on.
    if (bridge && bridge->isLinkUp && bridge->index != 0) {
        const QPointer<SenderSession> self(&session_);
        try {
            browser_ =
                session_.platforms_.browse(bridge->index, [self](const std::vector<std::string>& names) {
                    if (self) {
                        self->setReceivers(names);
                    }
                });
        } catch (const std::exception& error) {
            // Without a browser the loop would find nothing, so it ends too; the failure stays in
            // the status until the bridge is followed again.
            cancelConnecting();
            session_.setStatus(Status::failed(error.what()));
            return;
        }
        browserInterface_ = bridge->index;
        browser_->setOnAvailability([self](bool available) {
            if (self) {
                self->connection_->browseAvailability(available);
            }
        });
        browseDown_ = false;
        session_.setStatus(Status::searching());
        // A daemon that is missing from the start is treated like one that goes away later. This
        // comes after the searching status, which would otherwise replace the failure.
        if (!browser_->isAvailable()) {
            browseAvailability(false);
        }
        startConnecting();
    } else {
        // The loop is cancelled before the sender is detached, so that the ended connection is not
        // followed by another attempt. The display stays for its unseen lifetime, so a cable
        // plugged in again soon finds it still there.
        cancelConnecting();
        detachSender();
        session_.setStatus(Status::waitingForCable());
        session_.capture_->displayUnseen();
    }
}

void SenderConnection::browseAvailability(bool available) {
    if (!browser_) {
        return;
    }
    browseDown_ = !available;
    if (!available) {
        // What the receivers list needs is gone; the attempts wait for it without a status of their own.
        session_.setReceivers({});
        // A running connection does not need the names, so its status stays; the loop shows the
        // failure from browseDown_ once that connection ends.
        if (session_.status_.kind() != Status::Case::connected) {
            session_.setStatus(Status::failed(discovery::AvahiConnection::daemonMissingText));
        }
    } else if (session_.status_ == Status::failed(discovery::AvahiConnection::daemonMissingText)) {
        session_.setStatus(Status::searching());
    }
}

// Also called when nothing is connected, as the loop does after failed attempts; closeSignal_ is
// empty then and there is no wait to wake.
void SenderConnection::detachSender() {
    session_.link_->setSender(nullptr); // stops it: its connection ends without a reason
    if (closeSignal_) {
        closeSignal_->deliver(std::nullopt);
    }
}

void SenderConnection::receiversFound() {
    // Limited to a pause after an attempt that found nobody. Otherwise a change of the list would
    // cut short the second between failed attempts on a receiver that is already known.
    if (pauseEndsOnReceivers_) {
        pause_.cancel();
    }
}

void SenderConnection::startConnecting() {
    cancelConnecting();
    // A cancelled token cannot be used again, and the old loop has its own copy, so it still sees
    // its cancellation while the new loop runs on a fresh token.
    connectToken_ = CancellationToken();
    platform::MainThread::start(&session_, connectionLoop(connectToken_));
}

void SenderConnection::cancelConnecting() {
    connectToken_.cancel();
}

Task<void> SenderConnection::connectionLoop(CancellationToken token) {
    while (!token.isCancelled()) {
        std::optional<std::string> error;
        // Cleared for each attempt, because connectOnce sets it just where it finds no receiver to
        // try.
        foundNobody_ = false;
        bool permission = false;
        attempting_ = true;
        try {
            co_await connectOnce(token);
        } catch (const platform::CancellationError&) {
            // the wait or a step was cancelled: nothing to record
        } catch (const sender::CaptureError& failure) {
            permission = failure.code() == sender::CaptureError::Code::permissionDenied;
            error = failure.what();
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        // An ended connection has its "Disconnected from" line; an attempt that never got there has this one.
        if (error && session_.status_.kind() != Status::Case::connected) {
            platform::Log::error(
                platform::LogCategory::transport,
                "Could not connect to " +
                    (attemptedReceiver_.empty() ? std::string("the receiver") : attemptedReceiver_) + ": " +
                    *error);
        }
        // From here removeUnseenDisplay may take the display; during an attempt it waits another
        // round instead.
        attempting_ = false;
        if (permission && !token.isCancelled()) {
            // Retrying does not cure a refusal: the user has to grant it and start again.
            detachSender();
            session_.capture_->teardown();
            session_.setStatus(Status::needsPermission());
            co_return;
        }
        if (error) {
            session_.setLastError(*error);
        }
        // After a failed connection the frame sender has stopped, but the link still holds it
        // until this call.
        detachSender();
        session_.capture_->displayUnseen();
        if (token.isCancelled() || session_.status_ == Status::stopped()) {
            co_return;
        }
        // The connection has just ended. After an attempt that did not get that far, the status
        // connectOnce left stays in place.
        if (session_.status_.kind() == Status::Case::connected) {
            session_.setStatus(browseDown_ ? Status::failed(discovery::AvahiConnection::daemonMissingText)
                                           : Status::searching());
        }
        // The pause ends early when receivers appear after an attempt that found none, so that
        // a receiver found on a fresh browse is connected to without waiting out the second.
        const bool foundNone = foundNobody_;
        pause_ = CancellationToken();
        // Cancelling the loop also ends the pause, but not the other way round: receiversFound can
        // cancel pause_ alone and the loop goes on.
        const auto ended = token.onCancel([pause = pause_] { pause.cancel(); });
        pauseEndsOnReceivers_ = foundNone;
        co_await session_.platforms_.sleep(pause_, 1s);
        pauseEndsOnReceivers_ = false;
        // The loop's token decides and not the result of the sleep, since a pause cut short by new
        // receivers has to lead to the next attempt.
        if (token.isCancelled()) {
            co_return;
        }
    }
}

// One attempt, from choosing the receiver to the end of its connection. Returns normally when
// there is nobody to try or the sender was detached, and throws for a failure or a cancellation,
// which connectionLoop tells apart.
Task<void> SenderConnection::connectOnce(CancellationToken token) {
    auto& s = session_;
    std::vector<link::SocketAddress> addresses;
    std::string name;
    std::uint32_t interfaceIndex = 0;
    // The panel last known, used for the loopback and for a receiver whose TXT record gives no
    // geometry.
    link::PanelGeometry geometry = s.receiverPanel_;
    attemptedReceiver_.clear();
    if (s.loopback_) {
        try {
            addresses = link::SocketAddress::resolve("127.0.0.1", SenderSession::receiverPort);
        } catch (const std::exception&) {
            addresses.clear();
        }
        name = "this computer";
        attemptedReceiver_ = name;
    } else {
        if (browseDown_) {
            s.setStatus(Status::failed(discovery::AvahiConnection::daemonMissingText));
            foundNobody_ = true; // names that come back end the pause
            co_return;
        }
        if (!browser_ || !s.bridge_) {
            s.setStatus(Status::searching());
            co_return;
        }
        // With receivers A and B, a preferred B is taken. A preferred C is not in the list, so A,
        // the first, is taken and becomes the preferred one below.
        if (s.preferredReceiver_ && std::find(s.receivers_.begin(), s.receivers_.end(),
                                              *s.preferredReceiver_) != s.receivers_.end()) {
            name = *s.preferredReceiver_;
        } else if (!s.receivers_.empty()) {
            name = s.receivers_.front();
        } else {
            s.setStatus(Status::searching());
            foundNobody_ = true;
            co_return;
        }
        s.setStatus(Status::connecting(name));
        // The receiver taken is the one preferred from now on: the list, the status and the
        // stored choice name the same one.
        s.setPreferredReceiver(name);
        attemptedReceiver_ = name;
        // Copied before the wait, because bridge_ can change or become empty while the name is
        // being resolved.
        const std::uint32_t bridgeIndex = s.bridge_->index;
        auto resolved =
            co_await s.platforms_.resolve(name, browserInterface_, SenderSession::resolveTimeout, token);
        if (token.isCancelled()) {
            throw platform::CancellationError();
        }
        addresses = std::move(resolved.addresses);
        interfaceIndex = bridgeIndex;
        geometry = link::PanelGeometry::fromTXTRecord(resolved.txt).value_or(s.receiverPanel_);
    }

    SenderCapture& capture = *s.capture_;
    // A display that already has this panel and shape is used again, so a reconnection to the same
    // receiver keeps what is open on it.
    if (!capture.display() || capture.display()->panel() != geometry ||
        capture.display()->shape() != s.shape_) {
        co_await capture.resizeDisplay(geometry, token);
        if (!capture.display()) {
            co_return;
        }
    }
    const auto& display = capture.display();
    const auto size = display->currentPixelSize().value_or(display->pixelSize());
    // The size goes on both as unsigned 32-bit numbers and as int; within 1 to 2147483647 neither
    // cast changes it.
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    if (size.width < 1 || size.height < 1 || size.width > limit || size.height > limit) {
        throw platform::Error("The virtual display's size does not fit a frame");
    }
    const auto width = static_cast<std::uint32_t>(size.width);
    const auto height = static_cast<std::uint32_t>(size.height);

    const StepCancellation step(token);
    const std::uint32_t offered =
        link::WireEncodings::fromStored(s.defaults_.text(link::WireEncodings::userDefaultKey));
    auto open = [connect = s.platforms_.connect, addresses, interfaceIndex,
                 hello = sender::ReceiverConnector::hello(width, height, offered),
                 cancellation = step.cancellation] {
        return connect(addresses, interfaceIndex, hello, *cancellation);
    };
    auto connection = co_await platform::BlockingCall(token, std::move(open));
    if (!connection || !connection->stream || token.isCancelled()) {
        // The stream may have opened just as the token was cancelled; nobody will use it, so it is
        // closed here.
        if (connection && connection->stream) {
            connection->stream->close();
        }
        throw platform::CancellationError();
    }
    const std::shared_ptr<link::TCPStream> stream = connection->stream;

    // Ends with the error of a failed connection, or with none when the sender is detached.
    const platform::OneShot<std::optional<platform::Error>> closed;
    // The member and the frame sender's error handler share one signal, so the wait below ends for
    // whichever comes first: a failure with its error, or detachSender with none.
    closeSignal_ = closed;
    const QPointer<SenderSession> self(&s);
    auto frameSender = std::make_shared<sender::FrameSender>(
        stream, static_cast<int>(width), static_cast<int>(height), s.senderStats_,
        settings::SharedSettingsStore::load(s.defaults_),
        [closed](const platform::Error& error) { closed.deliver(error); },
        [self](const link::SharedSettings& settings) {
            platform::MainThread::post(self, [self, settings] { self->settingsSync_->apply(settings); });
        },
        connection->encodings);
    frameSender->start();
    s.senderStats_->resetLink();
    s.assign(s.history_, {}, &SenderSession::historyChanged);
    s.link_->setSender(frameSender);
    // The receiver's first report may take a tick more than a second: that tick does not count.
    s.reportsSeen_ = s.senderStats_->displayReportCount();
    s.ticksWithoutReport_ = -1;
    // Called once the sender is in place: an attempt that failed earlier leaves the unseen
    // display's removal waiting.
    capture.keepUnseenDisplay();
    s.setStatus(Status::connected(name));
    s.setLastError(std::nullopt);
    platform::Log::info(platform::LogCategory::transport,
                        formatted("Connected to %s at %s", name.c_str(), stream->peerDescription().c_str()));

    const auto ended = co_await closed.wait(token);
    // The outer optional is empty when the token was cancelled, the inner one when the sender was
    // detached; both count as an end without a reason.
    const std::optional<platform::Error> reason = ended ? *ended : std::nullopt;
    closeSignal_.reset();
    frameSender->stop();
    platform::Log::info(platform::LogCategory::transport, formatted("Disconnected from %s: %s", name.c_str(),
                                                                    reason ? reason->what() : "none"));
    // The status is still connected at this point, so connectionLoop keeps the error as the last
    // one without logging that it could not connect.
    if (reason) {
        throw *reason;
    }
}

} // namespace orvane::session
