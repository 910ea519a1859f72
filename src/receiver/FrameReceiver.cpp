#include "receiver/FrameReceiver.h"

#include "link/RecordIO.h"
#include "link/RowCodec.h"
#include "link/TransportError.h"
#include "link/WireEncodings.h"
#include "link/WireError.h"
#include "link/WireFormat.h"
#include "measurement/ReceiverReports.h"
#include "platform/HostTime.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadName.h"
#include "platform/ThreadReaper.h"
#include "platform/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace orvane::receiver {

using link::MessageType;
using link::Record;
using link::RecordIO;
using link::WireFormat;

namespace {

// The rectangle list starts with room for this many entries at most, whatever count the
// header claims; beyond it the list grows only as rectangles actually arrive.
constexpr std::uint32_t initialRectCapacity = 4096;

} // namespace

// Everything the receive thread and the queued writes use. Held by the receiver and by its
// receive thread, so that the thread can outlive a receiver released from its own callback.
class FrameReceiver::Core {
public:
    Core(std::shared_ptr<link::ByteStream> stream, std::shared_ptr<FrameSink> sink,
         std::shared_ptr<measurement::ReceiverStats> stats, Callbacks callbacks, std::uint32_t encodings)
        : stream_(std::move(stream))
        , sink_(std::move(sink))
        , stats_(std::move(stats))
        , callbacks_(std::move(callbacks))
        , encodings_(encodings & link::Encodings::supported)
        , ackQueue_(platform::SerialQueue::bundleLabel(".ack")) {}

    link::ByteStream& stream() { return *stream_; }

    // Held by start() while it stores the thread.
    std::mutex startLock;

    void receive() {
        platform::ThreadName::setCurrent("Orvane.receive");
        try {
            receiveLoop();
        } catch (const platform::Error& error) {
            end(error);
        } catch (const std::exception& error) {
            // Out of memory, for instance: still only this connection ends.
            end(platform::Error(error.what()));
        }
    }

    void presented(std::uint64_t frameID, std::uint64_t glassTime) {
        bool wasScheduled;
        {
            std::lock_guard guard(ackLock_);
            if (frameID >= latestPresented_) {
                latestPresented_ = frameID;
                latestGlassTime_ = glassTime;
            }
            wasScheduled = ackScheduled_;
            ackScheduled_ = true;
        }
        if (!wasScheduled) {
            ackQueue_.async([this] { writeAck(); });
        }
    }

    void send(Record record) {
        ackQueue_.async([this, record] { writeDroppingErrors(record); });
    }

    void sendReports(Record display, Record pace) {
        ackQueue_.async([this, display, pace] {
            if (writeDroppingErrors(display)) {
                writeDroppingErrors(pace);
            }
        });
    }

private:
    [[noreturn]] void receiveLoop() {
        const link::HelloMessage hello = WireFormat::decodeHello(RecordIO::read(*stream_));
        sink_->configure(static_cast<int>(hello.width), static_cast<int>(hello.height));
        // Accepted: what was offered and what this receiver reads; a plain hello offers nothing and
        // gets the constant reply of the base format.
        accepted_ = hello.encodings & encodings_;
        RecordIO::write(*stream_, WireFormat::encodeHelloReply(accepted_));
        link::WireEncodings::logNegotiated(accepted_);
        width_ = hello.width;
        height_ = hello.height;
        if (callbacks_.onHello) {
            callbacks_.onHello(hello);
        }
        for (;;) {
            const Record record = RecordIO::read(*stream_);
            const std::uint32_t code = WireFormat::typeCode(record);
            const auto type = WireFormat::classify(code);
            if (!type) {
                continue; // unknown codes are skipped, one record each
            }
            switch (*type) {
            case MessageType::frameUpdate:
                readFrame(WireFormat::decodeFrameUpdate(record));
                break;
            case MessageType::settings: {
                const link::SharedSettings settings = WireFormat::decodeSettings(record);
                if (callbacks_.onSettings) {
                    callbacks_.onSettings(settings);
                }
                break;
            }
            case MessageType::timingRequest: {
                const link::TimingRequestMessage request = WireFormat::decodeTimingRequest(record);
                if (callbacks_.onTimingRequest) {
                    callbacks_.onTimingRequest(request);
                }
                break;
            }
            default:
                throw link::WireError::unexpectedMessage(code);
            }
        }
    }

    void readFrame(const link::FrameUpdateHeader& header) {
        FrameSlotRef slot = sink_->acquireSlot();
        if (!slot) {
            throw link::TransportError::closed();
        }
        ReceivedFrame frame;
        try {
            std::vector<ReceivedRect> rects;
            rects.reserve(std::min(header.rectCount, initialRectCapacity));
            std::uint64_t offset = 0;
            std::uint64_t wireBytes = 0;
            staged_.clear();
            staging_.clear();
            for (std::uint32_t i = 0; i < header.rectCount; ++i) {
                // Every check, including the running total against the slot, comes before any
                // payload byte is read into the slot.
                const link::UpdateRectHeader rect = WireFormat::checkUpdateRect(
                    RecordIO::read(*stream_), width_, height_, offset, slot->capacity(), accepted_);
                const std::uint64_t pixels = WireFormat::pixelBytes(rect);
                if (rect.format == static_cast<std::uint32_t>(link::RectFormat::compressedRows)) {
                    // Read aside now, decoded into the slot once the whole frame is in: the slot's
                    // memory may move while later payloads are committed. What is read aside is held
                    // to the codec's worst case for one display: many tiny rectangles could
                    // otherwise claim several times the slot.
                    const std::size_t at = staging_.size();
                    if (at + std::uint64_t{rect.payloadLength} > link::RowCodec::bound(slot->capacity())) {
                        throw link::WireError::frameTooLarge();
                    }
                    staging_.resize(at + rect.payloadLength);
                    stream_->read(staging_.data() + at, static_cast<std::ptrdiff_t>(rect.payloadLength));
                    staged_.push_back({at, rect.payloadLength, offset, pixels});
                } else {
                    // The slot's memory is committed as payloads arrive, not when the hello claims it.
                    sink_->commit(*slot, static_cast<std::size_t>(offset),
                                  static_cast<std::size_t>(offset + pixels));
                    stream_->read(slot->contents() + offset, static_cast<std::ptrdiff_t>(pixels));
                }
                rects.push_back({rect.x, rect.y, rect.width, rect.height, static_cast<std::int64_t>(offset)});
                offset += pixels;
                wireBytes += rect.payloadLength;
            }
            if (!staged_.empty()) {
                decodeStaged(*slot, offset);
            }
            if (stats_) {
                const auto bytes =
                    static_cast<std::int64_t>(link::recordSize) * (1 + std::int64_t{header.rectCount}) +
                    static_cast<std::int64_t>(wireBytes);
                stats_->recordReceived(bytes);
            }
            frame.frameID = header.frameID;
            frame.rects = std::move(rects);
            frame.slot = slot;
            frame.receivedTime = platform::HostTime::now();
            frame.captureTime = header.captureTime;
        } catch (...) {
            sink_->recycle({slot});
            throw;
        }
        sink_->submit(std::move(frame));
    }

    // Decodes the frame's compressed rectangles straight into the slot, in parallel; any that does
    // not decode to exactly its rectangle's pixels fails the frame.
    void decodeStaged(FrameSlot& slot, std::uint64_t used) {
        sink_->commit(slot, static_cast<std::size_t>(used), static_cast<std::size_t>(used));
        if (!decoders_) {
            decoders_ = std::make_unique<Decoders>();
        }
        std::uint8_t* contents = slot.contents();
        std::atomic<bool> failed = false;
        auto job = [&](std::size_t i, std::size_t worker) {
            const Staged& staged = staged_[i];
            if (!decoders_->decompressors[worker]->decompress(staging_.data() + staged.at, staged.length,
                                                              contents + staged.offset, staged.pixels)) {
                failed = true;
            }
        };
        std::uint64_t pixels = 0;
        for (const Staged& staged : staged_) {
            pixels += staged.pixels;
        }
        // Small frames (typing) are decoded here: waking the pool would cost more than it shares.
        decoders_->pool.forEach(staged_.size(), job, pixels < 256 * 1024);
        if (failed) {
            throw link::WireError::payloadMismatch();
        }
    }

    void end(const platform::Error& error) {
        stream_->close();
        if (callbacks_.onClose) {
            callbacks_.onClose(error);
        }
    }

    void writeAck() {
        std::uint64_t frameID;
        std::uint64_t glassTime;
        {
            std::lock_guard guard(ackLock_);
            frameID = latestPresented_;
            glassTime = latestGlassTime_;
            ackScheduled_ = false;
        }
        const std::uint64_t now = platform::HostTime::now();
        writeDroppingErrors(WireFormat::encodeAck(frameID, WireFormat::glassDeltaMicros(glassTime, now)));
    }

    // A failed write means the connection is going away; the read loop reports that.
    bool writeDroppingErrors(const Record& record) {
        try {
            RecordIO::write(*stream_, record);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    const std::shared_ptr<link::ByteStream> stream_;
    const std::shared_ptr<FrameSink> sink_;
    const std::shared_ptr<measurement::ReceiverStats> stats_;
    const Callbacks callbacks_;
    const std::uint32_t encodings_;

    // The encodings of this connection; receive thread only.
    std::uint32_t accepted_ = 0;

    // Compressed payloads of the frame being read; receive thread only.
    struct Staged {
        std::size_t at;
        std::size_t length;
        std::uint64_t offset;
        std::uint64_t pixels;
    };
    std::vector<Staged> staged_;
    std::vector<std::uint8_t> staging_;
    // Made with the first compressed rectangle.
    struct Decoders {
        Decoders()
            : pool(platform::WorkerPool::defaultHelpers(), "Orvane.decode") {
            for (std::size_t i = 0; i < pool.workers(); ++i) {
                decompressors.push_back(std::make_unique<link::RowCodec::Decompressor>());
            }
        }
        platform::WorkerPool pool;
        std::vector<std::unique_ptr<link::RowCodec::Decompressor>> decompressors;
    };
    std::unique_ptr<Decoders> decoders_;
    // Display size of the accepted hello; receive thread only.
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;

    std::mutex ackLock_;
    std::uint64_t latestPresented_ = 0;
    std::uint64_t latestGlassTime_ = 0;
    bool ackScheduled_ = false;

    // Last: destroyed (its remaining jobs run, then its thread is joined) before the fields
    // above that those jobs use.
    platform::SerialQueue ackQueue_;
};

FrameReceiver::FrameReceiver(std::shared_ptr<link::ByteStream> stream, std::shared_ptr<FrameSink> sink,
                             std::shared_ptr<measurement::ReceiverStats> stats, Callbacks callbacks,
                             std::uint32_t encodings)
    : core_(std::make_shared<Core>(std::move(stream), std::move(sink), std::move(stats), std::move(callbacks),
                                   encodings)) {}

FrameReceiver::~FrameReceiver() {
    core_->stream().close();
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Released from one of our own callbacks: the thread holds the core, sees the closed
        // stream at its next read, reports onClose and ends by itself; the reaper joins it.
        platform::ThreadReaper::adoptCurrent(std::move(thread_));
    } else {
        thread_.join();
    }
}

void FrameReceiver::start() {
    if (thread_.joinable()) {
        return;
    }
    // The thread waits for the assignment to thread_, which a destructor running on that
    // thread (released from a callback) reads.
    std::lock_guard guard(core_->startLock);
    thread_ = std::thread([core = core_] {
        { std::lock_guard started(core->startLock); }
        core->receive();
    });
}

void FrameReceiver::presented(std::uint64_t frameID, std::uint64_t glassTime) {
    core_->presented(frameID, glassTime);
}

void FrameReceiver::sendSettings(const link::SharedSettings& settings) {
    core_->send(WireFormat::encodeSettings(settings));
}

void FrameReceiver::sendFrameTiming(const link::FrameTimingMessage& timing) {
    core_->send(WireFormat::encodeFrameTiming(timing));
}

void FrameReceiver::sendReports(const measurement::ReceiverSnapshot& snapshot) {
    core_->sendReports(WireFormat::encodeDisplayReport(measurement::ReceiverReports::displayReport(snapshot)),
                       WireFormat::encodePaceReport(measurement::ReceiverReports::paceReport(snapshot)));
}

} // namespace orvane::receiver
