#pragma once

#include "measurement/ReceiverStats.h"
#include "receiver/HostMemorySink.h"
#include "receiver/ReceivePipeline.h"

#include <memory>

namespace orvane::receiver {

// Frames land in host memory and count as presented when they have arrived.
class HostMemoryPipeline : public ReceivePipeline {
public:
    explicit HostMemoryPipeline(std::shared_ptr<measurement::ReceiverStats> stats);

    std::shared_ptr<FrameSink> frameSink() override { return sink_; }
    void setOnPresented(Presented presented) override;
    void shutdown() override;

private:
    std::shared_ptr<HostMemorySink> sink_;
};

} // namespace orvane::receiver
