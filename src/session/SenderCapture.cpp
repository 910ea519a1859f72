/*
 * Makes a virtual display to fit the receiver's panel, captures it and passes the captured frames
 * to the session's link. resizeDisplay lets go of the old display and has createDisplay make the
 * new one, which then publishes its fields and starts the capture. The slow calls run on workers
 * while the coroutines wait, so display_, capturer_ or the session's status may have changed after
 * a co_await and are looked at again. Cancellation tokens end steps that are no longer wanted, and
 * generation_ tells the current display's removal notice from an older one.
 */
#include "session/SenderCapture.h"

#include "measurement/SenderStats.h"
#include "platform/CancellationError.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/qt/BlockingCall.h"
#include "platform/qt/MainThread.h"
#include "sender/CaptureLink.h"
#include "sender/DirtyRectAuditor.h"
#include "sender/ScreenCapturer.h"
#include "sender/VirtualDisplay.h"
#include "session/Formatted.h"
#include "session/SenderConnection.h"
#include "session/SenderSession.h"
#include "session/StepCancellation.h"

#include <QPointer>
#include <cmath>
#include <string>

namespace orvane::session {

using namespace std::chrono_literals;
using platform::CancellationToken;
using platform::Task;
using Status = SenderSession::Status;

namespace {

// The display is held until its capture has stopped: a private X server that went first would end
// the capture with a spurious error.
Task<void> stopCapturer(std::shared_ptr<sender::ScreenCapturer> capturer,
                        std::shared_ptr<const sender::VirtualDisplay> display) {
    auto halt = [capturer, display = std::move(display)] {
        try {
            capturer->stop();
        } catch (const platform::Error& error) {
            platform::Log::error(platform::LogCategory::capture,
                                 "Stopping the capture failed: " + std::string(error.what()));
        }
    };
    // A token nobody cancels: the stop is waited for to its end even when the run that owned the
    // capture has been cancelled, and the lambda holds the display until then.
    const CancellationToken uncancelled;
    co_await platform::BlockingCall(uncancelled, std::move(halt));
}

} // namespace

SenderCapture::SenderCapture(SenderSession& session)
    : session_(session) {}

SenderCapture::~SenderCapture() = default;

// Blocks the caller until stop() returns instead of handing it to a worker. A failure is dropped,
// as there is nothing left to restart or report to.
void SenderCapture::stopCaptureNow() {
    if (capturer_) {
        try {
            capturer_->stop();
        } catch (const platform::Error&) {
        }
    }
}

// The unseen display ---------------------------------------------------------------------------

void SenderCapture::displayUnseen() {
    // A removal that already waits is left to run. The connection loop calls this after its
    // attempts, about a second apart, so restarting a longer wait each time would keep it from
    // ending.
    if (!display_ || lingering_ || session_.status_ == Status::stopped()) {
        return;
    }
    lingering_ = true;
    lingerToken_ = CancellationToken();
    platform::MainThread::start(&session_, removeUnseenDisplay(lingerToken_));
}

// Clearing lingering_ lets the next displayUnseen begin a full wait of its own; the cancelled
// coroutine ends through its copy of the token.
void SenderCapture::keepUnseenDisplay() {
    lingering_ = false;
    lingerToken_.cancel();
}

Task<void> SenderCapture::removeUnseenDisplay(CancellationToken token) {
    for (;;) {
        const bool awake = co_await session_.platforms_.sleep(token, SenderSession::unseenDisplayLifetime);
        // A cancelled wait leaves lingering_ alone: keepUnseenDisplay has cleared it already, and
        // a newer displayUnseen may have set it again for another wait.
        if (!awake || token.isCancelled()) {
            co_return;
        }
        if (!session_.connection_->attempting()) {
            break;
        }
        // An attempt in flight may be about to show it: look again after another while.
    }
    lingering_ = false;
    // The state is checked anew after the wait: a teardown may have taken the display meanwhile,
    // and one that is being shown has to stay.
    if (!display_ || session_.status_.kind() == Status::Case::connected ||
        session_.status_ == Status::stopped()) {
        co_return;
    }
    platform::Log::info(platform::LogCategory::display,
                        "Removed the virtual display: no receiver has shown it for 10 s");
    // The connection loop goes on after this; when its next attempt reaches a receiver it finds no
    // display and has resizeDisplay make one.
    teardown();
}

// The display and its capture -----------------------------------------------------------------

Task<void> SenderCapture::createDisplay(CancellationToken token) {
    // Counted up before the display is made, so its notice carries its own number. If display 3
    // reports its end after display 4 was begun, displayRemoved compares 3 with 4 and ignores it.
    const std::uint64_t generation = ++generation_;
    const QPointer<SenderSession> self(&session_);
    auto onTermination = [self, generation](sender::DisplayTermination why) {
        // Posted rather than handled in place: displayRemoved may stop the session and let go of
        // this display, which must not happen inside the display's own callback.
        platform::MainThread::post(
            self, [self, generation, why] { self->capture_->displayRemoved(generation, why); });
    };
    const StepCancellation step(token);
    // The worker gets copies of what it needs, because the session's members belong to the main
    // thread and may change while the display is being made.
    auto make = [displays = session_.platforms_.displays, panel = session_.receiverPanel_,
                 shape = session_.shape_, onTermination, cancellation = step.cancellation] {
        return sender::VirtualDisplay::create(displays, panel, shape, onTermination, *cancellation);
    };
    auto made = co_await platform::BlockingCall(token, std::move(make));
    if (!made || token.isCancelled()) {
        throw platform::CancellationError(); // a display made meanwhile goes with the result
    }
    display_ = std::move(*made);

    // On a worker, which shares the display: a teardown meanwhile only lets go of its own hold.
    auto apply = [display = display_, cancellation = step.cancellation] {
        display->applyMode(*cancellation);
    };
    const bool applied = co_await platform::BlockingCall(token, std::move(apply));
    if (!applied || token.isCancelled()) {
        throw platform::CancellationError();
    }
    // A teardown during the wait may have emptied display_ without cancelling the token; both
    // calls below then return without doing anything.
    setDisplayFields();
    co_await startCapture(token);
}

void SenderCapture::setDisplayFields() {
    if (!display_) {
        return;
    }
    auto& s = session_;
    s.assign(s.displayDescription_, display_->modeDescription(), &SenderSession::displayDescriptionChanged);
    // Rounded to whole hertz for showing: 59.94 becomes 60.
    s.assign(s.refreshRate_, std::optional<std::int64_t>(std::lround(display_->refreshRate())),
             &SenderSession::refreshRateChanged);
    const auto size = display_->currentPixelSize().value_or(display_->pixelSize());
    s.assign(s.displaySize_,
             std::optional<std::string>(std::to_string(size.width) + " × " + std::to_string(size.height)),
             &SenderSession::displaySizeChanged);
    std::optional<sender::DisplayConnection> separate;
    if (auto connection = display_->connection(); connection.separate) {
        separate = std::move(connection);
    }
    if (separate) {
        std::optional<std::string> notice;
        // Compared with the last separate server, which teardown does not forget. The same name
        // with other details means a new server under the old name, hence "was started again";
        // another name gives "was replaced by". An equal one leaves the notice empty, and the
        // assignment below then clears an earlier notice.
        if (lastSeparate_ && *lastSeparate_ != *separate) {
            notice = "The separate X display " + lastSeparate_->name +
                     (lastSeparate_->name == separate->name ? std::string(" was started again")
                                                            : " was replaced by " + separate->name) +
                     ": the programs on it were closed";
            platform::Log::info(platform::LogCategory::display, *notice);
        }
        s.assign(s.displayNotice_, std::move(notice), &SenderSession::displayNoticeChanged);
        lastSeparate_ = separate;
    }
    s.assign(s.separateDisplay_, std::move(separate), &SenderSession::separateDisplayChanged);
}

// The notice about closed programs is not cleared here, so it can still be read after the display
// has gone.
void SenderCapture::clearDisplayFields() {
    auto& s = session_;
    s.assign(s.displayDescription_, std::string("Off"), &SenderSession::displayDescriptionChanged);
    s.assign(s.refreshRate_, std::optional<std::int64_t>(), &SenderSession::refreshRateChanged);
    s.assign(s.displaySize_, std::optional<std::string>(), &SenderSession::displaySizeChanged);
    s.assign(s.separateDisplay_, std::optional<sender::DisplayConnection>(),
             &SenderSession::separateDisplayChanged);
}

// Captures the current display and sets capturer_ once the capture runs. Throws CancellationError
// when cancelled and passes on other failures, which restartCapture turns into another try.
// Without a display it returns quietly.
Task<void> SenderCapture::startCapture(CancellationToken token) {
    if (!display_) {
        co_return;
    }
    const auto size = display_->currentPixelSize().value_or(display_->pixelSize());
    std::shared_ptr<sender::DirtyRectAuditor> auditor;
    if (session_.defaults_.flag(SenderSession::auditDirtyRectsKey)) {
        auditor = std::make_shared<sender::DirtyRectAuditor>();
    }
    auto queue = std::make_shared<platform::SerialQueue>(platform::SerialQueue::bundleLabel(".capture"));
    const QPointer<SenderSession> self(&session_);
    // The handler holds the statistics, the auditor and the link themselves and not the session,
    // so a frame can be handled without touching members that belong to the main thread.
    auto onFrame = [stats = session_.senderStats_, auditor,
                    link = session_.link_](const sender::CapturedFrame& frame) {
        stats->recordCaptured();
        if (auditor && frame.pixelBuffer) {
            auditor->audit(*frame.pixelBuffer, frame.dirtyRects);
        }
        link->deliver(frame);
    };
    auto onStop = [self](const platform::Error&) {
        platform::MainThread::post(self, [self] { self->capture_->captureStopped(); });
    };
    // Created before the sender is detached: if this throws, a running connection has not been
    // disturbed.
    auto capturer = sender::ScreenCapturer::create(session_.platforms_.captures(display_->connection()),
                                                   display_->displayID(), size.width, size.height,
                                                   std::move(onFrame), std::move(onStop), std::move(queue));
    session_.connection_->detachSender(); // a running connection ends; the loop connects again
    session_.link_->forgetLatest();

    const StepCancellation step(token);
    auto begin = [capturer, cancellation = step.cancellation] {
        capturer->start(*cancellation);
        // Cancellation can arrive while start() is under way. capturer_ is not set yet, so a
        // teardown could not reach this capture; the worker therefore stops it itself.
        if (cancellation->cancelled()) {
            capturer->stop();
            throw platform::CancellationError();
        }
    };
    const bool started = co_await platform::BlockingCall(token, std::move(begin));
    if (!started || token.isCancelled()) {
        throw platform::CancellationError();
    }
    capturer_ = std::move(capturer);
}

void SenderCapture::captureStopped() {
    // Without a run or a display the end of the capture needs no restart. This check also ends the
    // chain of retries that restartCapture keeps going.
    if (session_.status_ == Status::stopped() || !display_) {
        return;
    }
    capturer_.reset();
    // Tied to the token of the whole run and not to a connection attempt's, so the retries go on
    // while the connection loop starts over.
    platform::MainThread::start(&session_, restartCapture(session_.runToken_));
}

Task<void> SenderCapture::restartCapture(CancellationToken token) {
    const bool awake = co_await session_.platforms_.sleep(token, 1s);
    if (!awake) {
        co_return;
    }
    // A capturer present after the second's wait means that another path, such as resizeDisplay,
    // has started a capture already; a second one is not wanted.
    if (session_.status_ == Status::stopped() || capturer_) {
        co_return;
    }
    std::optional<std::string> failure;
    try {
        co_await startCapture(token);
    } catch (const platform::CancellationError&) {
        co_return;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // captureStopped starts a new restartCapture and this one then ends, so the retries follow one
    // another without nesting.
    if (failure && !token.isCancelled()) {
        session_.setLastError("Capture: " + *failure);
        captureStopped(); // and so every second while the display exists
    }
}

void SenderCapture::displayRemoved(std::uint64_t generation, sender::DisplayTermination why) {
    if (session_.status_ == Status::stopped() || generation != generation_) {
        return; // an older display's notice, or no run
    }
    if (why == sender::DisplayTermination::stoppedByDesktop) {
        // The user said stop where the desktop shows the sharing: a new monitor would override
        // them within a quarter of a second.
        session_.stop();
        platform::Log::info(platform::LogCategory::display,
                            "The desktop stopped sharing the virtual display; the sender stays stopped");
        session_.setLastError(std::string(SenderSession::desktopStopText));
        return;
    }
    // Read before stop(), so that the new run is of the same kind whatever stop() does to the
    // flag. The error text is set last, so that it stands over anything stop() and start() set.
    const bool loopback = session_.loopback_;
    session_.stop();
    session_.start(loopback);
    session_.setLastError(std::string("The desktop removed the virtual display"));
}

Task<void> SenderCapture::resizeDisplay(link::PanelGeometry panel, CancellationToken token) {
    platform::Log::info(platform::LogCategory::display,
                        formatted(display_ ? "Resizing the virtual display for a %ld×%ld pt screen"
                                           : "Creating the virtual display for a %ld×%ld pt screen",
                                  static_cast<long>(panel.width), static_cast<long>(panel.height)));
    session_.setReceiverPanel(panel);
    // Taken out of the member before the wait: a teardown that runs meanwhile finds capturer_
    // empty and does not stop the same capture a second time.
    auto capturer = std::move(capturer_);
    session_.connection_->detachSender();
    session_.link_->forgetLatest();
    if (capturer) {
        auto halt = [capturer] { capturer->stop(); };
        co_await platform::BlockingCall(token, std::move(halt));
    }
    display_.reset();
    session_.assign(session_.displayDescription_, std::string("Off"),
                    &SenderSession::displayDescriptionChanged);
    bool cancelled = false;
    try {
        co_await createDisplay(token);
    } catch (const platform::CancellationError&) {
        cancelled = true;
    }
    // A stopped session counts as cancelled even if createDisplay returned normally. It may have
    // stored a display by then, so teardown clears it away before the CancellationError goes on to
    // the connection loop. Other errors pass straight through to that loop.
    if (cancelled || session_.status_ == Status::stopped() || token.isCancelled()) {
        teardown();
        throw platform::CancellationError();
    }
}

void SenderCapture::teardown() {
    if (auto capturer = std::move(capturer_)) {
        // The coroutine takes the capturer and a hold of its own on the display, so the reset
        // below does not end the display under a capture that is still stopping.
        platform::MainThread::start(&session_, stopCapturer(std::move(capturer), display_));
    }
    session_.connection_->detachSender();
    session_.link_->forgetLatest();
    display_.reset(); // the system removes it once no worker holds it
    clearDisplayFields();
}

} // namespace orvane::session
