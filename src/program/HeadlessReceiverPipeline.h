#pragma once

#include "measurement/ReceiverStats.h"
#include "receiver/HostMemoryPipeline.h"
#include "session/ReceiverPipeline.h"

#include <memory>

namespace orvane::program {

// A receiver session's renderer without a GPU or a window: frames land in host memory and count as
// presented when they have arrived; the display it makes shows nothing and draws nothing.
class HeadlessReceiverPipeline : public session::ReceiverPipeline {
public:
    explicit HeadlessReceiverPipeline(std::shared_ptr<measurement::ReceiverStats> stats);

    std::shared_ptr<receiver::FrameSink> frameSink() override { return memory_.frameSink(); }
    void setOnPresented(Presented presented) override { memory_.setOnPresented(std::move(presented)); }
    void shutdown() override { memory_.shutdown(); }
    void setPacing(bool, std::int64_t) override {}
    void setRefreshInterval(double) override {}
    void setDisplayTicks(std::shared_ptr<receiver::DisplayTicks>) override {}
    std::unique_ptr<session::ReceiverDisplay>
    makeDisplay(const session::ReceiverDisplay::Request& request) override;

private:
    receiver::HostMemoryPipeline memory_;
};

} // namespace orvane::program
