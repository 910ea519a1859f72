/*
 * Creates a virtual display, captures it, and relays its frames and its end to the owner's
 * handlers. The platforms' callbacks hold only a weak pointer to the shared outlet, whose mutex
 * puts deliveries, the end and the stop in order. Construction makes the display and sets its
 * mode, start adds the queue and the capturer, and stop takes down capturer, queue and display in
 * that order.
 */
#include "sender/CapturedDisplay.h"

#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "sender/ScreenCapturer.h"
#include "sender/VirtualDisplay.h"

#include <utility>

namespace orvane::sender {

// The handler runs with the mutex held, so finish and stop wait for a frame in progress, and no
// further frame gets through once they return.
void CapturedDisplay::Outlet::deliver(const CapturedFrame& captured) {
    std::lock_guard guard(mutex);
    if (frame) {
        frame(captured);
    }
}

void CapturedDisplay::Outlet::finish(End what) {
    std::lock_guard guard(mutex);
    if (stopped || ended) {
        return;
    }
    frame = nullptr;
    ended = std::move(what);
    report();
}

void CapturedDisplay::Outlet::report() {
    // Needs both a listener and an end, which may come in either order; onEnd and finish both call
    // this, and whichever completes the pair reports.
    if (end && ended && !reported) {
        reported = true;
        std::exchange(end, nullptr)(*ended);
    }
}

CapturedDisplay::CapturedDisplay(std::shared_ptr<DisplayPlatform> displays, CapturePlatformFactory captures,
                                 const link::PanelGeometry& panel, DisplayShape shape,
                                 const platform::TaskCancellation& cancellation)
    : outlet_(std::make_shared<Outlet>())
    , captures_(std::move(captures))
    , displays_(std::move(displays)) {
    const std::weak_ptr<Outlet> outlet = outlet_;
    display_ = VirtualDisplay::create(
        displays_, panel, shape,
        [outlet](DisplayTermination why) {
            if (auto o = outlet.lock()) {
                o->finish({End::Cause::displayEnded, why == DisplayTermination::stoppedByDesktop
                                                         ? "The desktop stopped the virtual display"
                                                         : "The virtual display ended"});
            }
        },
        cancellation);
    display_->applyMode(cancellation);
    // Copied so that size, connection and mode text can still be read after stop has released the
    // display.
    width_ = display_->pixelSize().width;
    height_ = display_->pixelSize().height;
    connection_ = display_->connection();
    modeDescription_ = display_->modeDescription();
}

CapturedDisplay::~CapturedDisplay() {
    stop();
}

void CapturedDisplay::onEnd(EndHandler end) {
    std::lock_guard guard(outlet_->mutex);
    if (outlet_->stopped) {
        return;
    }
    outlet_->end = std::move(end);
    outlet_->report(); // the display may have ended before anyone listened
}

void CapturedDisplay::start(FrameHandler onFrame, const platform::TaskCancellation& cancellation) {
    if (!display_ || capturer_) {
        throw platform::Error("The virtual display is not there to capture");
    }
    {
        // The check for an end and the installing of the handler share one lock, so an end that
        // comes later finds the handler and clears it.
        std::lock_guard guard(outlet_->mutex);
        if (outlet_->ended) {
            throw platform::Error(outlet_->ended->reason);
        }
        outlet_->frame = std::move(onFrame);
    }
    if (!queue_) {
        queue_ = std::make_shared<platform::SerialQueue>(platform::SerialQueue::bundleLabel(".capture"));
    }
    const std::weak_ptr<Outlet> outlet = outlet_;
    capturer_ = ScreenCapturer::create(
        captures_(connection_), display_->displayID(), width_, height_,
        [outlet](const CapturedFrame& frame) {
            if (auto o = outlet.lock()) {
                o->deliver(frame);
            }
        },
        [outlet](const platform::Error& error) {
            if (auto o = outlet.lock()) {
                o->finish({End::Cause::captureStopped, "Capture stopped: " + std::string(error.what())});
            }
        },
        queue_);
    try {
        capturer_->start(cancellation);
    } catch (...) {
        // With capturer and handler gone, start can be tried again; the queue is kept for that
        // attempt.
        capturer_.reset();
        std::lock_guard guard(outlet_->mutex);
        outlet_->frame = nullptr;
        throw;
    }
}

void CapturedDisplay::stop() {
    {
        // Silences the handlers first, so that an end caused by the teardown itself is not
        // reported. The lock is released before the drain below, since a queued delivery needs
        // this mutex to finish.
        std::lock_guard guard(outlet_->mutex);
        outlet_->stopped = true;
        outlet_->frame = nullptr;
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
    // Removes the display (a monitor gives its space back, a private server ends).
    display_.reset();
    displays_.reset();
}

} // namespace orvane::sender
