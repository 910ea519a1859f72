// The "memory" sink: frames land in host memory and count as presented at once.

#include "ReceiveSink.h"
#include "receiver/HostMemorySink.h"

namespace orvane::tools {

namespace {

// Adapts the library's host memory sink to ReceiveSink. The settings and timing requests keep the
// base class's empty handling.
class MemorySink : public ReceiveSink {
public:
    explicit MemorySink(std::shared_ptr<measurement::ReceiverStats> stats)
        : sink_(std::make_shared<receiver::HostMemorySink>(std::move(stats))) {}

    std::shared_ptr<receiver::FrameSink> frameSink() override { return sink_; }
    void setOnPresented(Presented presented) override { sink_->setOnPresented(std::move(presented)); }
    void shutdown() override {
        // Shut down first and cleared second: the callback is taken away only once the sink has
        // been told to stop.
        sink_->shutdown();
        sink_->setOnPresented(nullptr);
    }

private:
    std::shared_ptr<receiver::HostMemorySink> sink_;
};

// Constructing this static object registers the sink before main uses the catalog, so no other
// code has to name MemorySink.
const SinkRegistrar registrar{{
    .name = "memory",
    .help = "keeps frames in host memory; each counts as presented when it has arrived",
    .options = {},
    .selectedBy = "",
    .needsGuiApplication = false,
    .create = [](const SinkContext& context) -> std::unique_ptr<ReceiveSink> {
        return std::make_unique<MemorySink>(context.stats);
    },
}};

} // namespace

} // namespace orvane::tools
