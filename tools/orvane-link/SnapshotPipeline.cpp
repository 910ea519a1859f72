/*
 * Puts a recording sink in front of another pipeline's frame sink. Frames handles each submitted
 * frame twice, first for the picture and then for the inner sink, and passes slot handling
 * straight through. wrapping applies this to a whole sink kind by replacing its create function.
 */
#include "SnapshotPipeline.h"

namespace orvane::tools {

// The wrapped pipeline's frame sink, with each frame copied into the picture while its slot
// still holds the pixels.
class SnapshotPipeline::Frames : public receiver::FrameSink {
public:
    Frames(std::shared_ptr<receiver::FrameSink> inner, std::shared_ptr<ReceivedPicture> picture)
        : inner_(std::move(inner))
        , picture_(std::move(picture)) {}

    void configure(int width, int height) override {
        inner_->configure(width, height);
        picture_->configure(width, height);
    }
    receiver::FrameSlotRef acquireSlot() override { return inner_->acquireSlot(); }
    void submit(receiver::ReceivedFrame frame) override {
        // The picture comes first: the next line moves the frame away, and after that the inner
        // sink decides when its slot is reused.
        picture_->apply(frame);
        inner_->submit(std::move(frame));
    }
    void recycle(const std::vector<receiver::FrameSlotRef>& slots) override { inner_->recycle(slots); }
    void commit(receiver::FrameSlot& slot, std::size_t used, std::size_t bytes) override {
        inner_->commit(slot, used, bytes);
    }

private:
    std::shared_ptr<receiver::FrameSink> inner_;
    std::shared_ptr<ReceivedPicture> picture_;
};

// inner_ is declared before frames_, so it is already set when its frame sink is asked for here.
SnapshotPipeline::SnapshotPipeline(std::unique_ptr<receiver::ReceivePipeline> inner,
                                   std::shared_ptr<ReceivedPicture> picture)
    : inner_(std::move(inner))
    , frames_(std::make_shared<Frames>(inner_->frameSink(), std::move(picture))) {}

std::shared_ptr<receiver::FrameSink> SnapshotPipeline::frameSink() {
    return frames_;
}

SinkKind SnapshotPipeline::wrapping(const SinkKind& kind, std::shared_ptr<ReceivedPicture> picture) {
    SinkKind wrapped = kind;
    // Holds a copy of the original create, so the replacement calls that one and not itself. The
    // picture is shared by every pipeline made from the wrapped kind.
    wrapped.create = [create = kind.create, picture = std::move(picture)](
                         const SinkContext& context) -> std::unique_ptr<receiver::ReceivePipeline> {
        return std::make_unique<SnapshotPipeline>(create(context), picture);
    };
    return wrapped;
}

} // namespace orvane::tools
