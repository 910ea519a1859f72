#pragma once

#include "link/ByteStream.h"
#include "link/Messages.h"
#include "measurement/ReceiverSnapshot.h"
#include "measurement/ReceiverStats.h"
#include "platform/Error.h"
#include "receiver/FrameSink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace orvane::receiver {

// The receiving end of one connection: answers the sender's hello, validates every frame
// update and reads its pixels straight into slots of the sink, and writes acknowledgements,
// settings, reports and frame timing back from one serial queue ("org.orvane.Orvane.ack").
//
// Lifetime: start() launches the receive thread "Orvane.receive", which runs until the
// connection fails or is closed and then calls onClose exactly once. The destructor closes the
// stream and joins that thread. A receive thread that waits in the sink's acquireSlot only
// returns once the sink shuts down, so the owner shuts the sink down before releasing the
// receiver. Releasing the last reference from one of the receiver's own callbacks (on the
// receive thread) is allowed: the stream is closed, the thread is left to finish on its own,
// reports onClose as usual and releases the receiver's state when it ends.
class FrameReceiver {
public:
    // All run on the receive thread. Any of them may be empty.
    struct Callbacks {
        // Once, after the hello was accepted and answered.
        std::function<void(const link::HelloMessage&)> onHello;
        std::function<void(const link::SharedSettings&)> onSettings;
        std::function<void(const link::TimingRequestMessage&)> onTimingRequest;
        // Once, when the receive loop ends.
        std::function<void(const platform::Error&)> onClose;
    };

    // stats may be null (no figures are kept then). encodings: those this receiver accepts when
    // the hello offers them (Encodings bits; zero answers every hello as the base format does).
    FrameReceiver(std::shared_ptr<link::ByteStream> stream, std::shared_ptr<FrameSink> sink,
                  std::shared_ptr<measurement::ReceiverStats> stats, Callbacks callbacks,
                  std::uint32_t encodings = 0);
    ~FrameReceiver();
    FrameReceiver(const FrameReceiver&) = delete;
    FrameReceiver& operator=(const FrameReceiver&) = delete;

    // Starts the receive thread. Called once; later calls do nothing.
    void start();

    // A frame reached (or will reach) the glass at glassTime (host time). Callable from any
    // thread; acknowledgements are coalesced so that at most one waits on the queue.
    void presented(std::uint64_t frameID, std::uint64_t glassTime);
    // Each queues one record; failed writes are dropped (the read loop reports the end).
    void sendSettings(const link::SharedSettings& settings);
    void sendFrameTiming(const link::FrameTimingMessage& timing);
    // Converts the snapshot now and queues the display report followed by the pace report.
    void sendReports(const measurement::ReceiverSnapshot& snapshot);

private:
    class Core;

    std::shared_ptr<Core> core_;
    std::thread thread_;
};

} // namespace orvane::receiver
