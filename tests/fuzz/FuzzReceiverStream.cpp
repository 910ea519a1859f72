// Arbitrary bytes as everything a sender could write to one receiver: the frame receiver's whole
// stream handling (the hello, records between frames, frame updates and their rectangles) runs
// into a fake sink that presents each frame at once, feeds its times to the pacer and the
// statistics, and acknowledges it. Besides not crashing (or tripping the sanitizers), everything
// the receiver hands over must keep its promises; a broken promise traps.

#include "link/ByteStream.h"
#include "link/RowCodec.h"
#include "link/TransportError.h"
#include "link/WireFormat.h"
#include "measurement/ReceiverReports.h"
#include "measurement/ReceiverStats.h"
#include "platform/HostTime.h"
#include "receiver/FramePacer.h"
#include "receiver/FrameReceiver.h"
#include "receiver/FrameSink.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace orvane;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The input as the sender's side of the connection; whatever the receiver writes is kept.
class FuzzStream : public link::ByteStream {
public:
    FuzzStream(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size) {}

    const std::string& peerDescription() const override { return peer_; }

    void read(void* into, std::ptrdiff_t count) override {
        if (count <= 0) {
            return;
        }
        std::lock_guard guard(lock_);
        const auto wanted = static_cast<std::size_t>(count);
        if (closed_ || size_ - at_ < wanted) {
            at_ = size_;
            throw link::TransportError::closed(); // the sender ended the connection
        }
        require(writable(into, wanted));
        std::memcpy(into, data_ + at_, wanted);
        at_ += wanted;
    }

    void write(std::span<const link::GatherBuffer> buffers) override {
        std::lock_guard guard(lock_);
        if (closed_) {
            throw link::TransportError::closed();
        }
        for (const link::GatherBuffer& buffer : buffers) {
            const auto* bytes = static_cast<const std::uint8_t*>(buffer.data);
            written_.insert(written_.end(), bytes, bytes + buffer.size);
        }
    }

    void close() override {
        std::lock_guard guard(lock_);
        closed_ = true;
    }

    // Reads may land only in a record on the reader's stack or in the sink's slot.
    void setSlotMemory(const std::uint8_t* start, std::size_t size) {
        std::lock_guard guard(lock_);
        slotStart_ = start;
        slotSize_ = size;
    }

    std::vector<std::uint8_t> written() {
        std::lock_guard guard(lock_);
        return written_;
    }

private:
    bool writable(const void* into, std::size_t count) const {
        const auto* start = static_cast<const std::uint8_t*>(into);
        if (slotStart_ != nullptr && start >= slotStart_ && start < slotStart_ + slotSize_) {
            return count <= static_cast<std::size_t>(slotStart_ + slotSize_ - start);
        }
        // Records, and compressed payloads read aside before they are decoded into the slot.
        return true;
    }

    const std::uint8_t* data_;
    const std::size_t size_;
    const std::string peer_ = "fuzz";
    std::mutex lock_;
    std::size_t at_ = 0;
    bool closed_ = false;
    std::vector<std::uint8_t> written_;
    const std::uint8_t* slotStart_ = nullptr;
    std::size_t slotSize_ = 0;
};

// One slot that claims a whole display but starts as large as the input: no raw payload can be
// longer than the bytes that arrive; compressed ones commit what they decode to (commit grows it).
// The stream traps on a payload read past the slot's memory.
class FuzzSink : public receiver::FrameSink {
public:
    FuzzSink(FuzzStream& stream, std::size_t inputSize, std::shared_ptr<measurement::ReceiverStats> stats)
        : stream_(stream)
        , memory_(std::max<std::size_t>(inputSize, 1))
        , stats_(std::move(stats)) {}

    std::function<void(std::uint64_t frameID, std::uint64_t glassTime)> onPresented;

    void configure(int width, int height) override {
        require(width >= 1 && width <= 16384 && height >= 1 && height <= 16384);
        width_ = width;
        height_ = height;
        const std::size_t capacity = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        slot_ = std::make_shared<receiver::FrameSlot>(memory_.data(), capacity, nullptr);
        stream_.setSlotMemory(memory_.data(), memory_.size());
    }

    receiver::FrameSlotRef acquireSlot() override {
        require(slot_ != nullptr && !lent_);
        lent_ = true;
        return slot_;
    }

    void submit(receiver::ReceivedFrame frame) override {
        require(lent_ && frame.slot == slot_);
        std::int64_t offset = 0;
        for (const receiver::ReceivedRect& rect : frame.rects) {
            require(rect.width >= 1 && rect.height >= 1 && rect.x >= 0 && rect.y >= 0);
            require(rect.x + rect.width <= width_ && rect.y + rect.height <= height_);
            require(rect.offset == offset);
            offset += rect.width * rect.height * 4;
        }
        require(static_cast<std::uint64_t>(offset) <= slot_->capacity());
        // Presented at once: the wire's capture time goes wherever the renderer would put it.
        const std::uint64_t glass = platform::HostTime::now();
        const std::uint64_t received[] = {frame.receivedTime};
        stats_->recordDraw(received, glass);
        stats_->recordPresented(frame.receivedTime, glass);
        stats_->recordGlass(frame.captureTime, glass, 8'333'333);
        pacer_.record(frame.captureTime, frame.receivedTime);
        require(pacer_.delay >= 0 && pacer_.delay <= receiver::FramePacer::ceiling);
        lent_ = false;
        if (onPresented) {
            onPresented(frame.frameID, frame.captureTime);
            onPresented(frame.frameID, glass);
        }
    }

    // The slot's memory is all there (as far as payloads can reach).
    // Grows the slot's memory as the contract allows (moving it, keeping what it holds); beyond
    // what a fuzz run may hold it fails as a sink out of memory does.
    void commit(receiver::FrameSlot& slot, std::size_t used, std::size_t bytes) override {
        require(lent_ && &slot == slot_.get() && used <= bytes && bytes <= slot_->capacity());
        if (bytes > maxMemory) {
            throw platform::Error("Could not allocate display buffers");
        }
        if (bytes > memory_.size()) {
            memory_.resize(bytes);
            slot_->setMemory(memory_.data(), nullptr);
            stream_.setSlotMemory(memory_.data(), memory_.size());
        }
    }
    static constexpr std::size_t maxMemory = 16u << 20;

    void recycle(const std::vector<receiver::FrameSlotRef>& slots) override {
        for (const receiver::FrameSlotRef& slot : slots) {
            require(lent_ && slot == slot_);
            lent_ = false;
        }
    }

    bool configured() const { return slot_ != nullptr; }

private:
    FuzzStream& stream_;
    std::vector<std::uint8_t> memory_;
    std::shared_ptr<measurement::ReceiverStats> stats_;
    receiver::FramePacer pacer_;
    receiver::FrameSlotRef slot_;
    int width_ = 0;
    int height_ = 0;
    bool lent_ = false;
};

struct Ending {
    std::mutex lock;
    std::condition_variable done;
    int closes = 0;
    std::string reason;
};

bool knownReason(const std::string& reason) {
    static const char* const prefixes[] = {
        "Connection closed",
        "Unexpected message type ",
        "The other computer runs an incompatible Orvane (protocol ",
        "The peer is not Orvane",
        "Unsupported pixel format",
        "Update rectangle outside the display",
        "Update payload size does not match its rectangle",
        "Frame payload exceeds one full display",
        "Could not allocate display buffers",
    };
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](const char* prefix) { return reason.rfind(prefix, 0) == 0; });
}

// The first byte chooses the stream: below 0x80 a valid hello of a small display (its size from
// the next two bytes) comes first and the rest of the input follows it, so that the records of
// the streaming phase get most of the effort; otherwise the rest of the input is the stream.
std::vector<std::uint8_t> streamOf(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || data[0] >= 0x80) {
        return size == 0 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(data + 1, data + size);
    }
    link::HelloMessage hello;
    hello.width = 1u + data[1] % 128u;
    hello.height = 1u + data[2] % 128u;
    // Half of them offer compressed rows, so that the streaming phase reaches the decoder.
    hello.encodings = data[0] < 0x40 ? link::Encodings::compressedRows : 0;
    const link::Record record = link::WireFormat::encodeHello(hello);
    std::vector<std::uint8_t> bytes(record.begin(), record.end());
    if (data[0] < 0x20 && size >= 5) {
        // A frame of one compressed rectangle whose pixels are the input, so that real payloads
        // reach the decoder; a mutated size byte makes them disagree with their rectangle.
        const std::uint32_t w = 1u + data[3] % hello.width;
        const std::uint32_t h = 1u + data[4] % hello.height;
        std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
        for (std::size_t i = 0; i < pixels.size() && size > 5; ++i) {
            pixels[i] = data[5 + i % (size - 5)];
        }
        std::vector<std::uint8_t> payload(link::RowCodec::bound(pixels.size()));
        link::RowCodec::Compressor compressor;
        payload.resize(compressor.compress(pixels.data(), pixels.size(), pixels.size(), 1, payload.data(),
                                           payload.size()));
        const link::Record header = link::WireFormat::encodeFrameUpdate(1, 1, 0);
        link::Record rect;
        link::WireFormat::encodeUpdateRect(rect.data(), 0, 0, w + (data[0] & 1u), h,
                                           link::RectFormat::compressedRows,
                                           static_cast<std::uint32_t>(payload.size()));
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.insert(bytes.end(), rect.begin(), rect.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    bytes.insert(bytes.end(), data + 3, data + size);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize) {
    const std::vector<std::uint8_t> bytes = streamOf(input, inputSize);
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    auto stream = std::make_shared<FuzzStream>(data, size);
    auto stats = std::make_shared<measurement::ReceiverStats>();
    auto sink = std::make_shared<FuzzSink>(*stream, size, stats);
    auto ending = std::make_shared<Ending>();
    bool helloSeen = false;

    receiver::FrameReceiver* self = nullptr;
    receiver::FrameReceiver::Callbacks callbacks;
    callbacks.onHello = [&](const link::HelloMessage& hello) {
        require(sink->configured() && hello.width >= 1 && hello.height >= 1);
        helloSeen = true;
    };
    callbacks.onSettings = [](const link::SharedSettings& settings) {
        require(settings.smoothMotionFloorMillis >= 0 && settings.smoothMotionFloorMillis <= 1000);
    };
    callbacks.onTimingRequest = [&](const link::TimingRequestMessage& request) {
        // The reports and a frame timing built from wire values, as the session would send them.
        self->sendReports(stats->snapshot());
        link::FrameTimingMessage timing;
        timing.frameID = request.durationMillis;
        timing.drawTime = platform::HostTime::now();
        self->sendFrameTiming(timing);
    };
    callbacks.onClose = [ending](const platform::Error& error) {
        std::lock_guard guard(ending->lock);
        ending->closes += 1;
        ending->reason = error.what();
        ending->done.notify_all();
    };
    {
        receiver::FrameReceiver receiver(stream, sink, stats, std::move(callbacks),
                                         link::Encodings::supported);
        self = &receiver;
        sink->onPresented = [&receiver](std::uint64_t frameID, std::uint64_t glassTime) {
            receiver.presented(frameID, glassTime);
        };
        receiver.start();
        std::unique_lock lock(ending->lock);
        ending->done.wait(lock, [&] { return ending->closes > 0; });
    }
    // The receiver has ended its thread and its queue: the report is final.
    require(ending->closes == 1);
    require(knownReason(ending->reason));
    const std::vector<std::uint8_t> written = stream->written();
    // What the hello offered (its last four bytes) and this receiver reads.
    std::uint32_t offered = 0;
    for (std::size_t i = 0; i < 4 && size >= link::recordSize; ++i) {
        offered |= std::uint32_t{data[28 + i]} << (8 * i);
    }
    const link::Record reply = link::WireFormat::encodeHelloReply(offered & link::Encodings::supported);
    // The reply is written exactly when the hello was accepted, and before anything else.
    require(helloSeen ==
            (written.size() >= reply.size() && std::equal(reply.begin(), reply.end(), written.begin())));
    require(written.size() % link::recordSize == 0);
    const measurement::ReceiverSnapshot snapshot = stats->snapshot();
    measurement::ReceiverReports::displayReport(snapshot);
    measurement::ReceiverReports::paceReport(snapshot);
    return 0;
}
