#pragma once

#include "sender/CapturedFrame.h"

#include <memory>
#include <mutex>
#include <optional>

namespace orvane::sender {

class FrameSender;

// The relay from the capture to the frame sender of the current connection. The capture hands
// every frame to deliver (on its queue); the owner attaches each new connection's sender and
// detaches it when the connection ends. The newest frame is kept, so that a sender attached while
// the display is still goes out with a whole first frame at once.
//
// The lock guards only the two fields: submitting to a sender and stopping one happen after it is
// released, so it is never held while a frame sender takes its own lock.
class CaptureLink {
public:
    // Any thread (the capture queue).
    void deliver(const CapturedFrame& frame);
    // Attaches sender (or, with null, detaches). A different sender attached before is stopped; a
    // new one gets the newest frame at once with no dirty rectangles, which it sends whole.
    void setSender(std::shared_ptr<FrameSender> sender);
    std::shared_ptr<FrameSender> sender() const;
    void forgetLatest();

private:
    mutable std::mutex lock_;
    std::shared_ptr<FrameSender> sender_;
    std::optional<CapturedFrame> latest_;
};

} // namespace orvane::sender
