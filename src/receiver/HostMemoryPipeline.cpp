/*
 * Forwards a connection's pipeline calls to one host memory sink.
 */
#include "receiver/HostMemoryPipeline.h"

namespace orvane::receiver {

HostMemoryPipeline::HostMemoryPipeline(std::shared_ptr<measurement::ReceiverStats> stats)
    : sink_(std::make_shared<HostMemorySink>(std::move(stats))) {}

void HostMemoryPipeline::setOnPresented(Presented presented) {
    sink_->setOnPresented(std::move(presented));
}

void HostMemoryPipeline::shutdown() {
    sink_->shutdown();
    // Presents that start from here on find no callback to call.
    sink_->setOnPresented(nullptr);
}

} // namespace orvane::receiver
