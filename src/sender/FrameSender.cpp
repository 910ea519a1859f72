/*
 * Streams captured screen changes and control messages over one connection from a send thread,
 * while an acknowledgement thread reads the replies. Callers never write to the stream: submit,
 * sendSettings and requestTiming leave their data in slots under lock_ and wake sendLoop, the only
 * writer, so records cannot interleave. A frame goes from pending_ and the dirty region through
 * sendFrame, with compressBands in between when compressed rows were negotiated. Its capture time
 * waits in inflight_ until readLoop meets the acknowledgement. Either thread's error goes through
 * fail, which closes the stream to end both loops, and the last loop to end reports it.
 */
#include "sender/FrameSender.h"

#include "link/RecordIO.h"
#include "link/RowCodec.h"
#include "link/TransportError.h"
#include "link/WireFormat.h"
#include "platform/HostTime.h"
#include "platform/Log.h"
#include "platform/ThreadName.h"
#include "platform/WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

namespace orvane::sender {

namespace {

// The sender whose thread this is, so that stop and the destructor can tell they were called
// from one of its callbacks.
thread_local const FrameSender* currentSender = nullptr;

// What a thread meets only because the connection has already ended: the stream was closed
// (by the other thread's failure), the peer's end is gone after the error went to the other
// thread, or a write finds the connection broken.
bool isConsequence(const platform::Error& error) {
    const auto* transport = dynamic_cast<const link::TransportError*>(&error);
    // EPIPE counts because it only says that the connection is gone, not why. Other system codes,
    // and errors that are not a TransportError at all, are taken as causes in their own right.
    return transport != nullptr &&
           (transport->kind() == link::TransportError::Kind::closed ||
            (transport->kind() == link::TransportError::Kind::system && transport->code() == EPIPE));
}

// Clamps instead of wrapping, so that a huge count stays positive: 3,000,000,000 becomes
// 2,147,483,647.
std::int32_t capped(std::size_t count) {
    return static_cast<std::int32_t>(std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// A fixed pool with one compressor per worker.
class FrameSender::Compression {
public:
    Compression()
        : pool(platform::WorkerPool::defaultHelpers(), "Orvane.compress") {
        compressors.reserve(pool.workers());
        for (std::size_t i = 0; i < pool.workers(); ++i) {
            compressors.push_back(std::make_unique<link::RowCodec::Compressor>());
        }
    }
    platform::WorkerPool pool;
    // Indexed by the worker number that the pool hands to the job in compressBands, so bands
    // compressed at the same time on different workers do not share a compressor.
    std::vector<std::unique_ptr<link::RowCodec::Compressor>> compressors;
};

void FrameSender::InflightFrames::add(std::uint64_t id, std::uint64_t captureTime) {
    std::lock_guard guard(lock_);
    frames_.push_back({id, captureTime});
    // Bounds the memory when acknowledgements stop coming: the 257th frame pushes out the oldest
    // one, whose late acknowledgement then yields no latency.
    while (frames_.size() > maxInflight) {
        frames_.pop_front();
    }
}

// Relies on IDs being added in rising order, as sendFrame does. With 5, 6 and 8 in flight, taking
// 6 drops 5 and returns 6's time; taking 7 next returns nothing and leaves 8 in place. A repeated
// acknowledgement therefore finds nothing.
std::optional<std::uint64_t> FrameSender::InflightFrames::take(std::uint64_t frameID) {
    std::lock_guard guard(lock_);
    // Acknowledgements are cumulative: settling a frame settles every older one too.
    while (!frames_.empty() && frames_.front().id < frameID) {
        frames_.pop_front();
    }
    if (!frames_.empty() && frames_.front().id == frameID) {
        const std::uint64_t captureTime = frames_.front().captureTime;
        frames_.pop_front();
        return captureTime;
    }
    return std::nullopt;
}

FrameSender::FrameSender(std::shared_ptr<link::ByteStream> stream, int width, int height,
                         std::shared_ptr<measurement::SenderStats> stats,
                         const link::SharedSettings& settings, CloseHandler onClose,
                         SettingsHandler onSettings, std::uint32_t encodings)
    : stream_(std::move(stream))
    , width_(width)
    , height_(height)
    , stats_(std::move(stats))
    , onClose_(std::move(onClose))
    , onSettings_(std::move(onSettings))
    , encodings_(encodings & link::Encodings::supported)
    , pendingSettings_(settings)
    , dirty_(width, height, tileSize) {
    // The first update carries the whole display, whatever the first frame reports.
    dirty_.markAll();
    if ((encodings_ & link::Encodings::compressedRows) != 0) {
        compression_ = std::make_unique<Compression>();
        // One entry for each started row of bands: a height of 2234 gives 2234 / 64 + 1 = 35
        // entries, and its last pixel row, 2233, falls in entry 34. The zeros let each row try
        // compression from the first frame on, since frame IDs start at 1.
        rawUntil_.assign(static_cast<std::size_t>(std::max(height, 0) / bandRows + 1), 0);
    }
}

FrameSender::~FrameSender() {
    // A thread cannot join itself, and stop skips the join on the sender's own threads. Going on
    // would destroy std::thread members that are still joinable, which terminates the process
    // anyway, but without the log line.
    if (onOwnThread()) {
        platform::Log::error(platform::LogCategory::transport,
                             "A frame sender was destroyed from one of its own threads");
        std::abort();
    }
    stop();
}

bool FrameSender::onOwnThread() const {
    // Compares with this sender, not just with null, so a callback of one sender counts as an
    // outside thread for another and may stop or destroy that one.
    return currentSender == this;
}

void FrameSender::start() {
    // Held until both thread handles are assigned, so a stop that reaches joinThreads meanwhile
    // waits and then joins both threads.
    std::lock_guard guard(threadsLock_);
    if (started_) {
        return;
    }
    started_ = true;
    {
        std::lock_guard lock(lock_);
        // Set for both loops before either thread exists. If each thread counted itself in, a
        // first thread that failed at once could bring the count to zero and report before the
        // second had begun.
        liveLoops_ = 2;
    }
    sendThread_ = std::thread([this] {
        currentSender = this;
        platform::ThreadName::setCurrent("Orvane.send");
        sendLoop();
        loopEnded();
    });
    ackThread_ = std::thread([this] {
        currentSender = this;
        platform::ThreadName::setCurrent("Orvane.ack");
        readLoop();
        loopEnded();
    });
}

void FrameSender::submit(CapturedFrame frame) {
    const std::uint64_t now = platform::HostTime::now();
    timing_.recordCapture(frame.captureTime, now, capped(frame.dirtyRects.size()));
    std::optional<CapturedFrame> replaced;
    {
        std::lock_guard guard(lock_);
        if (!running_) {
            return; // released here, after the lock
        }
        // Marked before the older frame is replaced and in the same locked section, so sendLoop
        // finds the newest pixels together with the changes of every frame merged into them.
        for (const DirtyRect& rect : frame.dirtyRects) {
            dirty_.mark(rect);
        }
        if (pending_) {
            stats_->recordSuperseded();
            replaced = std::move(pending_);
        }
        pending_ = std::move(frame);
    }
    condition_.notify_one();
    // The replaced frame's pixels are released outside the lock: giving a buffer back to its
    // pool may take locks of its own.
}

void FrameSender::sendSettings(const link::SharedSettings& settings) {
    {
        std::lock_guard guard(lock_);
        // Only the latest value is kept: two calls before the send thread gets to it put one
        // record on the wire. The constructor fills the same slot, so the initial settings go out
        // ahead of the first frame.
        pendingSettings_ = settings;
    }
    condition_.notify_one();
}

void FrameSender::requestTiming(const link::TimingRequestMessage& request) {
    {
        std::lock_guard guard(lock_);
        pendingTimingRequest_ = request;
    }
    condition_.notify_one();
}

void FrameSender::stop() {
    std::optional<CapturedFrame> released;
    {
        std::lock_guard guard(lock_);
        // Cleared before the stream is closed. The errors that the close then raises in the two
        // loops reach fail with running_ already false, so they set no report and onClose stays
        // silent.
        running_ = false;
        released = std::move(pending_);
        // A moved-from optional still holds a value, so it has to be emptied explicitly.
        pending_.reset();
    }
    condition_.notify_all();
    // Notifying wakes only a send thread that waits on the condition; closing the stream is what
    // ends a read or write in progress. Both must come before the join, or it could wait forever.
    stream_->close();
    if (!onOwnThread()) {
        joinThreads();
    }
}

// May be called repeatedly, as by stop and then the destructor: a thread already joined, or never
// started, is not joinable and is passed over.
void FrameSender::joinThreads() {
    std::lock_guard guard(threadsLock_);
    if (sendThread_.joinable()) {
        sendThread_.join();
    }
    if (ackThread_.joinable()) {
        ackThread_.join();
    }
}

void FrameSender::fail(const platform::Error& error) {
    std::optional<CapturedFrame> released;
    {
        std::lock_guard guard(lock_);
        // Only a failure while running is reported; one that follows a stop is its consequence.
        if (running_) {
            reportDue_ = true;
        }
        running_ = false;
        const bool consequence = isConsequence(error);
        // The first error is kept unless it was a mere consequence and a real cause follows. If
        // the send thread meets EPIPE first and the ack thread then fails with a protocol error,
        // the latter replaces it; in the opposite order the protocol error stays.
        if (!failure_ || (failureIsConsequence_ && !consequence)) {
            failure_ = error;
            failureIsConsequence_ = consequence;
        }
        released = std::move(pending_);
        pending_.reset();
    }
    condition_.notify_all();
    // Ends the other thread's read or write at once.
    stream_->close();
}

void FrameSender::loopEnded() {
    std::optional<platform::Error> report;
    {
        std::lock_guard guard(lock_);
        liveLoops_ -= 1;
        // The count goes from 2 to 1 to 0, so only the second loop to end gets here, when neither
        // thread can change failure_ any more.
        if (liveLoops_ == 0 && reportDue_) {
            reportDue_ = false;
            report = failure_;
        }
    }
    if (report && onClose_) {
        // Called without lock_, because the handler may call stop or sendSettings, which take it.
        onClose_(*report);
    }
}

bool FrameSender::writeUnlocked(std::unique_lock<std::mutex>& lock, const link::Record& record) {
    // Entered with the lock held. It is held again on true but left released on false, so the
    // caller must return without touching the guarded state. It must be released before fail,
    // which locks the same non-recursive mutex.
    lock.unlock();
    try {
        link::RecordIO::write(*stream_, record);
    } catch (const platform::Error& error) {
        fail(error);
        return false;
    }
    lock.lock();
    return true;
}

void FrameSender::sendLoop() {
    SendScratch scratch;
    scratch.gather.reserve(headerAreaRecords);
    scratch.headers.resize(headerAreaRecords * link::recordSize);

    std::unique_lock lock(lock_);
    // Whether the socket's unsent bytes were below the limit since the last frame was written.
    bool linkReady = false;
    // Each pass does one thing and then starts over, so everything is checked afresh after the
    // lock was released. Timing requests go first, then settings, then frames; a steady stream of
    // frames cannot hold back the small records.
    while (running_) {
        if (pendingTimingRequest_) {
            const link::Record record = link::WireFormat::encodeTimingRequest(*pendingTimingRequest_);
            // Emptied before the write releases the lock, so a request that arrives during the
            // write fills the slot anew and is not wiped out afterwards.
            pendingTimingRequest_.reset();
            if (!writeUnlocked(lock, record)) {
                return;
            }
            continue;
        }
        if (pendingSettings_) {
            const link::Record record = link::WireFormat::encodeSettings(*pendingSettings_);
            pendingSettings_.reset();
            if (!writeUnlocked(lock, record)) {
                return;
            }
            continue;
        }
        if (!pending_ || dirty_.dirtyTileCount() == 0) {
            // A pending frame without changes waits for a later one that has some.
            condition_.wait(lock);
            continue;
        }
        if (!linkReady) {
            // Until the link has taken what was written, newer frames may still replace this one.
            lock.unlock();
            stream_->waitUntilUnsentBelow(unsentBeforeChoosing);
            lock.lock();
            linkReady = true;
            // Back to the top, because a stop, a control record or a newer frame may have come
            // while the lock was released.
            continue;
        }
        linkReady = false;
        CapturedFrame frame = std::move(*pending_);
        pending_.reset();
        // Integer comparison: exactly 85 % must still send tile rectangles.
        const bool whole = static_cast<std::int64_t>(dirty_.dirtyTileCount()) * 100 >
                           static_cast<std::int64_t>(dirty_.tileCount()) * fullFramePercent;
        if (whole) {
            scratch.rects.assign(1, link::PixelRect{0, 0, width_, height_});
        } else {
            scratch.rects = dirty_.rects();
        }
        // Cleared in the same locked section that takes the frame, so changes submitted from here
        // on count towards the next update.
        dirty_.clear();
        lock.unlock();

        // A missing pixel buffer counts as 0 × 0, which fails the size check for any display with
        // pixels, so sendFrame can dereference the pointer.
        const int frameWidth = frame.pixelBuffer ? frame.pixelBuffer->width() : 0;
        const int frameHeight = frame.pixelBuffer ? frame.pixelBuffer->height() : 0;
        if (frameWidth != width_ || frameHeight != height_) {
            platform::Log::error(platform::LogCategory::capture, "Dropping frame of unexpected size " +
                                                                     std::to_string(frameWidth) + "\u00d7" +
                                                                     std::to_string(frameHeight));
        } else if (!sendFrame(frame, scratch.rects, scratch)) {
            return;
        }
        // The frame's pixels go back before the lock is taken again.
        frame = CapturedFrame{};
        lock.lock();
    }
}

bool FrameSender::sendFrame(const CapturedFrame& frame, const std::vector<link::PixelRect>& rects,
                            SendScratch& scratch) {
    PixelBuffer& buffer = *frame.pixelBuffer;
    // The gather list points straight into the pixels, so the buffer stays locked until the write
    // has ended. Every way out of this method has to unlock it.
    buffer.lockForReading();
    const std::uint8_t* base = buffer.baseAddress();
    const std::size_t bytesPerRow = buffer.bytesPerRow();
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * 4;
    if (base == nullptr) {
        buffer.unlockForReading();
        return true;
    }
    if (bytesPerRow < rowBytes) {
        // Rows shorter than the display would make the gather list read past the buffer.
        buffer.unlockForReading();
        platform::Log::error(platform::LogCategory::capture,
                             "Dropping frame with " + std::to_string(bytesPerRow) + " bytes per row");
        return true;
    }

    // Taken only after the checks above, so a dropped frame uses up no ID.
    const std::uint64_t frameID = nextFrameID_++;
    const bool compressing = compression_ != nullptr;
    if (compressing) {
        compressBands(frameID, base, bytesPerRow, rects, scratch);
    }
    const std::vector<link::PixelRect>& sent = compressing ? scratch.bands : rects;

    // Upper bound for the gather list: the update record, then for each rectangle its header and
    // at most one entry per pixel row. A rectangle 10 rows high counts 11.
    std::size_t entries = 1;
    for (const link::PixelRect& rect : sent) {
        entries += 1 + static_cast<std::size_t>(rect.height);
    }
    if (scratch.gather.capacity() < entries) {
        scratch.gather = std::vector<link::GatherBuffer>();
        scratch.gather.reserve(entries);
    }
    scratch.gather.clear();
    std::vector<std::uint8_t> frameHeaders;
    std::uint8_t* headers = scratch.headers.data();
    // The update record needs a place too, so the shared area of 4096 records serves up to 4095
    // rectangles. Beyond that a local buffer takes over, which must outlive the write because the
    // gather list points into it.
    if (sent.size() >= headerAreaRecords) {
        frameHeaders.resize((sent.size() + 1) * link::recordSize);
        headers = frameHeaders.data();
    }

    const auto rectCount = static_cast<std::uint32_t>(sent.size());
    link::WireFormat::encodeFrameUpdate(headers, rectCount, frameID, frame.captureTime);
    scratch.gather.push_back({headers, link::recordSize});
    std::uint8_t* header = headers + link::recordSize;
    std::int64_t payload = 0;
    std::int64_t wirePayload = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const link::PixelRect& rect = sent[i];
        const auto x = static_cast<std::size_t>(rect.x);
        const auto y = static_cast<std::size_t>(rect.y);
        const auto w = static_cast<std::size_t>(rect.width);
        const auto h = static_cast<std::size_t>(rect.height);
        const std::size_t compressed = compressing ? scratch.outputLengths[i] : 0;
        if (compressed > 0) {
            link::WireFormat::encodeUpdateRect(
                header, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                link::RectFormat::compressedRows, static_cast<std::uint32_t>(compressed));
        } else {
            link::WireFormat::encodeUpdateRect(header, static_cast<std::uint32_t>(x),
                                               static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(w),
                                               static_cast<std::uint32_t>(h));
        }
        scratch.gather.push_back({header, link::recordSize});
        header += link::recordSize;
        if (compressed > 0) {
            scratch.gather.push_back({scratch.output.data() + scratch.outputOffsets[i], compressed});
            wirePayload += static_cast<std::int64_t>(compressed);
        } else {
            const std::uint8_t* first = base + bytesPerRow * y + 4 * x;
            // Rows touch in memory only when the rectangle spans the full display width and the
            // buffer has no padding; one entry then covers them all. Otherwise each row needs its
            // own entry to skip the bytes in between.
            if (bytesPerRow == w * 4) {
                scratch.gather.push_back({first, w * 4 * h});
            } else {
                for (std::size_t row = 0; row < h; ++row) {
                    scratch.gather.push_back({first + row * bytesPerRow, w * 4});
                }
            }
            wirePayload += static_cast<std::int64_t>(w * 4 * h);
        }
        payload += static_cast<std::int64_t>(w * 4 * h);
    }
    const std::size_t recordCount = sent.size();

    // Before the write, since the acknowledgement can reach the other thread before write returns
    // here, and take would then find nothing.
    inflight_.add(frameID, frame.captureTime);
    const std::uint64_t startTime = platform::HostTime::now();
    try {
        stream_->write(scratch.gather);
    } catch (const platform::Error& error) {
        buffer.unlockForReading();
        fail(error);
        return false;
    }
    // Based on raw pixel bytes, so compression does not lower it: a whole display gives 1.0, half
    // of its pixels 0.5.
    const double coverage =
        static_cast<double>(payload) / (static_cast<double>(width_) * static_cast<double>(height_) * 4.0);
    // The first figure is what went on the wire, the last what the same rectangles would have
    // taken raw and uncut, hence rects.size() there instead of the number of bands.
    stats_->recordSent(wirePayload + static_cast<std::int64_t>(link::recordSize * (recordCount + 1)),
                       static_cast<std::int64_t>(recordCount), coverage,
                       payload + static_cast<std::int64_t>(link::recordSize * (rects.size() + 1)));
    const std::uint64_t endTime = platform::HostTime::now();
    timing_.recordSend({frameID, frame.captureTime, startTime, endTime, payload, capped(recordCount),
                        static_cast<float>(coverage)});
    buffer.unlockForReading();
    return true;
}

void FrameSender::compressBands(std::uint64_t frameID, const std::uint8_t* base, std::size_t bytesPerRow,
                                const std::vector<link::PixelRect>& rects, SendScratch& scratch) {
    scratch.bands.clear();
    for (const link::PixelRect& rect : rects) {
        // Cut where the display's rows of bands meet, so that a band keeps its row's verdict.
        std::int64_t y = rect.y;
        const std::int64_t end = rect.y + rect.height;
        while (y < end) {
            // A rectangle from row 50 to row 150 becomes bands of 14, 64 and 22 rows, cut at 64
            // and 128.
            const std::int64_t next = std::min(end, (y / bandRows + 1) * bandRows);
            scratch.bands.push_back({rect.x, y, rect.width, next - y});
            y = next;
        }
    }
    const std::size_t count = scratch.bands.size();
    scratch.outputOffsets.assign(count, 0);
    scratch.outputLengths.assign(count, 0);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const link::PixelRect& band = scratch.bands[i];
        const auto raw = static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.height) * 4;
        // Set for skipped bands too. Such a band shares its offset with the next one, so the
        // difference between the two, its room, comes out as 0, which the loops below read as
        // "send raw".
        scratch.outputOffsets[i] = total;
        if (raw >= smallestCompressed && rawUntil_[static_cast<std::size_t>(band.y / bandRows)] <= frameID) {
            // Room for the longest output still worth sending; a longer one fails and goes raw.
            total += raw * compressedSixteenths / 16;
        }
    }
    if (scratch.output.size() < total) {
        // Replaced rather than resized, because the old contents need not be copied. It must have
        // its final size before the jobs run, as they write through pointers into it.
        scratch.output = std::vector<std::uint8_t>(total);
    }
    // Runs on several workers without a lock: each job writes only its own entry of outputLengths
    // and its own slice of the output.
    auto job = [&](std::size_t i, std::size_t worker) {
        const std::size_t room =
            (i + 1 < count ? scratch.outputOffsets[i + 1] : total) - scratch.outputOffsets[i];
        if (room == 0) {
            return;
        }
        const link::PixelRect& band = scratch.bands[i];
        const std::uint8_t* first =
            base + bytesPerRow * static_cast<std::size_t>(band.y) + 4 * static_cast<std::size_t>(band.x);
        scratch.outputLengths[i] = compression_->compressors[worker]->compress(
            first, static_cast<std::size_t>(band.width) * 4, bytesPerRow,
            static_cast<std::size_t>(band.height), scratch.output.data() + scratch.outputOffsets[i], room);
    };
    std::size_t rawToCompress = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t room =
            (i + 1 < count ? scratch.outputOffsets[i + 1] : total) - scratch.outputOffsets[i];
        // Turns the room back into raw bytes, 245,760 into 491,520, so bands that go raw anyway do
        // not count towards waking the pool.
        rawToCompress += room * 16 / compressedSixteenths;
    }
    compression_->pool.forEach(count, job, rawToCompress < parallelAbove);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t room =
            (i + 1 < count ? scratch.outputOffsets[i + 1] : total) - scratch.outputOffsets[i];
        if (room > 0 && scratch.outputLengths[i] == 0) {
            // A failure at frame 100 stores 160: frames 101 to 159 send this row of bands raw, and
            // 160 tries again. Bands of the same row that did shrink in this frame are still sent
            // compressed.
            rawUntil_[static_cast<std::size_t>(scratch.bands[i].y / bandRows)] = frameID + rawFrames;
        }
    }
}

void FrameSender::readLoop() {
    try {
        // Left only by an exception: closing the stream, from stop or from fail on the send
        // thread, makes the read throw. A platform::Error while handling a message ends the
        // connection in the same way.
        while (true) {
            const link::Record record = link::RecordIO::read(*stream_);
            const link::InboundMessage message = link::WireFormat::classifyInbound(record);
            std::visit(
                [this](const auto& m) {
                    using M = std::decay_t<decltype(m)>;
                    if constexpr (std::is_same_v<M, link::AckMessage>) {
                        if (const auto captureTime = inflight_.take(m.frameID)) {
                            stats_->recordLatency(link::WireFormat::latencySeconds(
                                platform::HostTime::now(), *captureTime, m.glassDeltaMicros));
                        }
                    } else if constexpr (std::is_same_v<M, link::SharedSettings>) {
                        if (onSettings_) {
                            // Runs on the acknowledgement thread, so the next record is not read
                            // until the handler returns.
                            onSettings_(m);
                        }
                    } else if constexpr (std::is_same_v<M, link::DisplayReportMessage>) {
                        stats_->setDisplayReport(m);
                    } else if constexpr (std::is_same_v<M, link::PaceReportMessage>) {
                        stats_->setPaceReport(m);
                    } else if constexpr (std::is_same_v<M, link::FrameTimingMessage>) {
                        timing_.recordDisplay(m);
                    }
                },
                message);
        }
    } catch (const platform::Error& error) {
        fail(error);
    }
}

} // namespace orvane::sender
