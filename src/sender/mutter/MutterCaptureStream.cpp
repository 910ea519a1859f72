/*
 * Turns the frames of one virtual monitor into captured frames with dirty rectangles and hands
 * them to an output, on its queue if there is one. start() registers the stream as the monitor's
 * consumer through the registry; the monitor then calls frame() and ended() on the loop's thread.
 * running_, guarded by mutex_, decides whether such a call still counts. addOutput() belongs
 * before start(), since deliver() reads the output and queue without the lock.
 */
#include "sender/mutter/MutterCaptureStream.h"

#include "platform/Error.h"
#include "platform/HostTime.h"
#include "platform/SerialQueue.h"
#include "sender/mutter/MonitorRegistry.h"
#include "sender/mutter/MutterVirtualMonitor.h"
#include "sender/pipewire/StreamBuffer.h"
#include "sender/pipewire/TileComparator.h"

namespace orvane::sender::mutter {

namespace {

// mutter stamps frames with the monotonic clock when it paints them; a stamp from the future, or
// from so long ago, is not that.
constexpr std::uint64_t plausibleAge = 10'000'000'000;

// With now at 30'000'000'000, a stamp of 25'000'000'000 is kept, while 20'000'000'000 is exactly
// plausibleAge old and gives way to now. The test against now comes before the subtraction, which
// would otherwise wrap around for a later stamp.
std::uint64_t captureTime(std::uint64_t presentationTime) {
    const std::uint64_t now = platform::HostTime::now();
    const bool plausible =
        presentationTime > 0 && presentationTime <= now && now - presentationTime < plausibleAge;
    return plausible ? presentationTime : now;
}

} // namespace

std::shared_ptr<MutterCaptureStream>
MutterCaptureStream::create(std::shared_ptr<MonitorRegistry> registry, std::uint32_t displayID,
                            const CaptureConfiguration& configuration,
                            std::weak_ptr<CaptureStreamDelegate> delegate) {
    return std::shared_ptr<MutterCaptureStream>(
        new MutterCaptureStream(std::move(registry), displayID, configuration, std::move(delegate)));
}

MutterCaptureStream::MutterCaptureStream(std::shared_ptr<MonitorRegistry> registry, std::uint32_t displayID,
                                         const CaptureConfiguration& configuration,
                                         std::weak_ptr<CaptureStreamDelegate> delegate)
    : registry_(std::move(registry))
    , displayID_(displayID)
    , configuration_(configuration)
    , delegate_(std::move(delegate)) {
    rects_.reserve(64);
}

// The monitor holds the stream weakly: once it is gone no frame reaches it, and nothing else has
// to be undone (this may run on the loop's thread, which must not wait for the registry).
MutterCaptureStream::~MutterCaptureStream() = default;

void MutterCaptureStream::addOutput(std::weak_ptr<CaptureStreamDelegate> output,
                                    std::shared_ptr<platform::SerialQueue> queue) {
    output_ = std::move(output);
    queue_ = std::move(queue);
}

void MutterCaptureStream::start() {
    {
        // Set before attaching, because attach() may hand over the latest picture before it
        // returns and frame() drops what comes while running_ is false. The lock is released
        // first: frame() takes it on the loop's thread while this thread waits for that loop.
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    bool found = false;
    try {
        found = registry_->with(displayID_,
                                [this](MutterVirtualMonitor& monitor) { monitor.attach(weak_from_this()); });
    } catch (...) {
        std::lock_guard lock(mutex_);
        running_ = false;
        throw;
    }
    if (!found) {
        std::lock_guard lock(mutex_);
        running_ = false;
        throw platform::Error("mutter's virtual monitor " + std::to_string(displayID_) + " is gone");
    }
}

void MutterCaptureStream::detach() {
    // Done without mutex_, for the same reason as in start(): the loop's thread may be waiting for
    // it in frame(). A monitor that is already gone is fine here, so the result is ignored.
    registry_->with(displayID_, [this](MutterVirtualMonitor& monitor) { monitor.detach(this); });
    std::lock_guard lock(mutex_);
    running_ = false;
    previous_.reset();
    comparator_.reset();
}

void MutterCaptureStream::stop() {
    detach();
}

void MutterCaptureStream::frame(const MonitorStream::Frame& frame, bool first) {
    CapturedFrame captured;
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;
        }
        const auto& image = *frame.buffer;
        // Damage and tile comparison both describe a change from the picture before, so they count
        // only if there is one of the same size. After a resize from 1920×1080 to 2560×1440 the
        // whole new picture is dirty.
        const bool comparable = !first && previous_ && previous_->width() == image.width() &&
                                previous_->height() == image.height();
        if (!comparable) {
            rects_.assign(
                1, DirtyRect{0, 0, static_cast<double>(image.width()), static_cast<double>(image.height())});
        } else if (frame.damage) {
            rects_ = *frame.damage;
        } else {
            if (!comparator_ || comparator_->width() != image.width() ||
                comparator_->height() != image.height()) {
                comparator_ = std::make_unique<pipewire::TileComparator>(
                    image.width(), image.height(),
                    pipewire::TileComparator::threadsFor(image.width(), image.height()));
            }
            comparator_->compare(previous_->baseAddress(), previous_->bytesPerRow(), image.baseAddress(),
                                 image.bytesPerRow(), rects_);
            if (rects_.empty()) {
                return; // the same picture again: the frame before stays the one to compare with
            }
        }
        // Holding the buffer keeps its pixels for the next comparison. It is replaced even when
        // mutter reported the damage, so a later frame without damage is compared with the one
        // just delivered.
        previous_ = frame.buffer;
        captured.dirtyRects = rects_;
    }
    captured.pixelBuffer = frame.buffer;
    captured.captureTime = captureTime(frame.presentationTime);
    deliver(std::move(captured));
}

void MutterCaptureStream::deliver(CapturedFrame frame) {
    if (!queue_) {
        if (auto output = output_.lock()) {
            output->streamDidOutputFrame(*this, CaptureFrameStatus::complete, frame);
        }
        return;
    }
    // The job holds the stream and the output weakly, so a waiting frame keeps neither alive; if
    // either is gone when its turn comes, the frame is dropped.
    queue_->async([weak = weak_from_this(), output = output_, frame = std::move(frame)] {
        auto self = weak.lock();
        auto o = output.lock();
        if (self && o) {
            o->streamDidOutputFrame(*self, CaptureFrameStatus::complete, frame);
        }
    });
}

void MutterCaptureStream::ended(const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;
        }
        // Cleared before the delegate hears of it, so a second call reports nothing. The delegate
        // is called after the lock is released, since std::mutex can't be taken again by the
        // thread that holds it.
        running_ = false;
        previous_.reset();
    }
    if (auto delegate = delegate_.lock()) {
        delegate->streamDidStop(*this, platform::Error(reason));
    }
}

} // namespace orvane::sender::mutter
