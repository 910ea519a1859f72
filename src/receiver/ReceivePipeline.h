#pragma once

#include "link/Messages.h"
#include "link/SharedSettings.h"
#include "receiver/FrameSink.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace orvane::receiver {

// Where the frames of one connection go and what answers for them: host memory, or a renderer
// with its drawables. One is made for every accepted sender and shut down before the connection
// is released.
class ReceivePipeline {
public:
    using Presented = std::function<void(std::uint64_t frameID, std::uint64_t glassTime)>;
    using SendTiming = std::function<void(const link::FrameTimingMessage& timing)>;

    virtual ~ReceivePipeline() = default;

    // The frame receiver's sink.
    virtual std::shared_ptr<FrameSink> frameSink() = 0;
    // Set once before any frame arrives: called (from any thread) when a frame reaches the glass,
    // so that the sender gets its acknowledgement.
    virtual void setOnPresented(Presented presented) = 0;
    // Settings from the sender. The owner's thread.
    virtual void applySettings(const link::SharedSettings& settings) { (void)settings; }
    // The sender asks for per-frame timing for a while; send delivers each record. The owner's thread.
    virtual void requestTiming(const link::TimingRequestMessage& request, SendTiming send) {
        (void)request;
        (void)send;
    }
    // Wakes a receiver waiting for a slot; afterwards the presented callback is not called again.
    // Called on the owner's thread, so it returns at once: whatever takes long (letting the last
    // frames reach the glass, stopping a driver) belongs in the destructor, which the connection
    // handler runs on a teardown thread.
    virtual void shutdown() = 0;
};

} // namespace orvane::receiver
