/*
 * Relays captured frames by copying the sender pointer under the lock and calling through the
 * copy, so a sender replaced meanwhile stays alive but can still be handed a frame after its stop.
 */
#include "sender/CaptureLink.h"

#include "sender/FrameSender.h"

#include <utility>

namespace orvane::sender {

void CaptureLink::deliver(const CapturedFrame& frame) {
    std::shared_ptr<FrameSender> sender;
    {
        std::lock_guard guard(lock_);
        latest_ = frame;
        sender = sender_;
    }
    if (sender) {
        sender->submit(frame);
    }
}

void CaptureLink::setSender(std::shared_ptr<FrameSender> sender) {
    std::shared_ptr<FrameSender> old;
    std::optional<CapturedFrame> latest;
    {
        std::lock_guard guard(lock_);
        old = std::exchange(sender_, sender);
        latest = latest_;
    }
    if (old && old != sender) {
        old->stop();
    }
    if (sender && latest) {
        // The rectangles describe changes against an earlier frame, which a newly attached sender
        // never received.
        latest->dirtyRects.clear();
        sender->submit(std::move(*latest));
    }
}

std::shared_ptr<FrameSender> CaptureLink::sender() const {
    std::lock_guard guard(lock_);
    return sender_;
}

void CaptureLink::forgetLatest() {
    std::lock_guard guard(lock_);
    latest_.reset();
}

} // namespace orvane::sender
