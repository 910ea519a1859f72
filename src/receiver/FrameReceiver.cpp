#include "receiver/FrameReceiver.h"

#include "link/RecordIO.h"
#include "link/TransportError.h"
#include "link/WireError.h"
#include "link/WireFormat.h"
#include "measurement/ReceiverReports.h"
#include "platform/HostTime.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadName.h"
#include "platform/ThreadReaper.h"

#include <algorithm>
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
         std::shared_ptr<measurement::ReceiverStats> stats, Callbacks callbacks)
        : stream_(std::move(stream))
        , sink_(std::move(sink))
        , stats_(std::move(stats))
        , callbacks_(std::move(callbacks))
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
        RecordIO::write(*stream_, WireFormat::encodeHelloReply());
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
            for (std::uint32_t i = 0; i < header.rectCount; ++i) {
                // Every check, including the running total against the slot, comes before any
                // payload byte is read into the slot.
                const link::UpdateRectHeader rect = WireFormat::checkUpdateRect(
                    RecordIO::read(*stream_), width_, height_, offset, slot->capacity());
                // The slot's memory is committed as payloads arrive, not when the hello claims it.
                sink_->commit(*slot, static_cast<std::size_t>(offset),
                              static_cast<std::size_t>(offset + rect.payloadLength));
                stream_->read(slot->contents() + offset, static_cast<std::ptrdiff_t>(rect.payloadLength));
                rects.push_back({rect.x, rect.y, rect.width, rect.height, static_cast<std::int64_t>(offset)});
                offset += rect.payloadLength;
            }
            if (stats_) {
                const auto bytes =
                    static_cast<std::int64_t>(link::recordSize) * (1 + std::int64_t{header.rectCount}) +
                    static_cast<std::int64_t>(offset);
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
                             std::shared_ptr<measurement::ReceiverStats> stats, Callbacks callbacks)
    : core_(std::make_shared<Core>(std::move(stream), std::move(sink), std::move(stats),
                                   std::move(callbacks))) {}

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
