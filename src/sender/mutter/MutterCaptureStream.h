#pragma once

#include "sender/CapturePlatform.h"
#include "sender/mutter/FrameConsumer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::sender::pipewire {
class StreamBuffer;
class TileComparator;
} // namespace orvane::sender::pipewire

namespace orvane::sender::mutter {

class MonitorRegistry;

// The capture of one of mutter's virtual monitors: takes the frames of the monitor's PipeWire
// stream while started, starting with the latest picture (all of it dirty). A frame's dirty
// rectangles are mutter's damage where it reports any, else the 32 × 32 tiles in which it
// differs from the frame delivered before it; a frame that changes nothing is not delivered.
// The capture time is mutter's time stamp of the frame when it is a plausible reading of the
// host clock, else the time the frame arrived. The stream stops itself, reporting to its
// delegate, when the monitor ends.
class MutterCaptureStream : public CaptureStream,
                            public FrameConsumer,
                            public std::enable_shared_from_this<MutterCaptureStream> {
public:
    static std::shared_ptr<MutterCaptureStream> create(std::shared_ptr<MonitorRegistry> registry,
                                                       std::uint32_t displayID,
                                                       const CaptureConfiguration& configuration,
                                                       std::weak_ptr<CaptureStreamDelegate> delegate);
    ~MutterCaptureStream() override;

    // Without a queue, frames are handed over on the mutter loop's thread.
    void addOutput(std::weak_ptr<CaptureStreamDelegate> output,
                   std::shared_ptr<platform::SerialQueue> queue) override;
    // Throws platform::Error when the monitor is gone.
    void start() override;
    void stop() override;

    void frame(const MonitorStream::Frame& frame, bool first) override;
    void ended(const std::string& reason) override;

private:
    MutterCaptureStream(std::shared_ptr<MonitorRegistry> registry, std::uint32_t displayID,
                        const CaptureConfiguration& configuration,
                        std::weak_ptr<CaptureStreamDelegate> delegate);
    void deliver(CapturedFrame frame);
    void detach();

    const std::shared_ptr<MonitorRegistry> registry_;
    const std::uint32_t displayID_;
    const CaptureConfiguration configuration_;
    const std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::weak_ptr<CaptureStreamDelegate> output_;
    std::shared_ptr<platform::SerialQueue> queue_;

    std::mutex mutex_; // the fields below: frames arrive on the loop's thread, start and stop elsewhere
    bool running_ = false;
    std::shared_ptr<pipewire::StreamBuffer> previous_;
    std::unique_ptr<pipewire::TileComparator> comparator_;
    std::vector<DirtyRect> rects_;
};

} // namespace orvane::sender::mutter
