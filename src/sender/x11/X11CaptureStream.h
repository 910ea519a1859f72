#pragma once

#include "platform/WakeDescriptor.h"
#include "sender/CapturePlatform.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvane::sender::x11 {

// The capture of one RandR monitor. A thread of its own, with its own X connection, watches the
// screen's damage (level NonEmpty), and whenever the monitor's area or the cursor over it
// changed, about once per minimum frame interval at most (see FrameSchedule; at once when the
// last frame is old enough):
// takes the damage into a region, keeps the part inside the monitor in the monitor's pixel
// coordinates, brings a free image of the pool up to date by copying only what changed since
// that image was last filled (and where its cursor was), draws the cursor in, and hands a
// complete frame to the output. A frame thus costs the server what changed, not the whole area.
// The first frame after start covers the whole area; a still screen delivers nothing after it.
// The stream stops itself, reporting to its delegate, when the server goes away or the monitor
// disappears.
class X11CaptureStream : public sender::CaptureStream, public std::enable_shared_from_this<X11CaptureStream> {
public:
    // Without `useSharedPixmaps` the changed areas are read as whole rows even where the server
    // could copy them into shared pixmaps.
    static std::shared_ptr<X11CaptureStream> create(std::string displayName, std::string authorityFile,
                                                    std::uint32_t displayID,
                                                    const sender::CaptureConfiguration& configuration,
                                                    std::weak_ptr<sender::CaptureStreamDelegate> delegate,
                                                    bool useSharedPixmaps = true);
    ~X11CaptureStream() override;

    // Without a queue, frames are handed over on the capture thread itself.
    void addOutput(std::weak_ptr<sender::CaptureStreamDelegate> output,
                   std::shared_ptr<platform::SerialQueue> queue) override;
    void start() override;
    void stop() override;

private:
    struct Capture;
    X11CaptureStream(std::string displayName, std::string authorityFile, std::uint32_t displayID,
                     const sender::CaptureConfiguration& configuration,
                     std::weak_ptr<sender::CaptureStreamDelegate> delegate, bool useSharedPixmaps);
    // The capture thread: reads events, follows the monitor and the pointer, captures a frame when
    // something changed and the frame interval has passed, and waits for the next reason to look.
    void run();
    void readEvents(Capture& capture);
    // Why the capture cannot go on, or none.
    std::optional<std::string> followMonitor(Capture& capture);
    void captureFrame(Capture& capture);
    void waitForWork(Capture& capture);
    void reportStop(const std::string& failure);
    void deliver(sender::CapturedFrame frame);

    const std::string displayName_;
    const std::string authorityFile_;
    const std::uint32_t displayID_;
    const sender::CaptureConfiguration configuration_;
    const bool useSharedPixmaps_;
    const std::weak_ptr<sender::CaptureStreamDelegate> delegate_;
    std::weak_ptr<sender::CaptureStreamDelegate> output_;
    std::shared_ptr<platform::SerialQueue> queue_;

    std::mutex mutex_; // start and stop
    std::unique_ptr<Capture> capture_;
    std::thread thread_;
    platform::WakeDescriptor wake_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopped_{false};
};

} // namespace orvane::sender::x11
