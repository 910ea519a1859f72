#pragma once

#include "Catalog.h"
#include "ReceivedPicture.h"
#include "receiver/ReceivePipeline.h"

#include <memory>

namespace orvane::tools {

// A receive pipeline that also keeps the received picture: every frame passes through
// `picture` on its way into the pipeline it wraps, which does everything else.
class SnapshotPipeline : public receiver::ReceivePipeline {
public:
    SnapshotPipeline(std::unique_ptr<receiver::ReceivePipeline> inner,
                     std::shared_ptr<ReceivedPicture> picture);

    std::shared_ptr<receiver::FrameSink> frameSink() override;
    void setOnPresented(Presented presented) override { inner_->setOnPresented(std::move(presented)); }
    void applySettings(const link::SharedSettings& settings) override { inner_->applySettings(settings); }
    void requestTiming(const link::TimingRequestMessage& request, SendTiming send) override {
        inner_->requestTiming(request, std::move(send));
    }
    void shutdown() override { inner_->shutdown(); }

    // The same kind of sink, with every pipeline it makes keeping `picture`.
    static SinkKind wrapping(const SinkKind& kind, std::shared_ptr<ReceivedPicture> picture);

private:
    class Frames;
    std::unique_ptr<receiver::ReceivePipeline> inner_;
    std::shared_ptr<Frames> frames_;
};

} // namespace orvane::tools
