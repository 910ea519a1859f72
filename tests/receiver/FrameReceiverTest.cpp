// The frame receiver over a real loopback TCP connection, with the test playing the sender.
#include "receiver/FrameReceiver.h"

#include "fakes/Eventually.h"
#include "fakes/LoopbackPair.h"
#include "link/RecordIO.h"
#include "link/TransportError.h"
#include "link/WireFormat.h"
#include "measurement/ReceiverReports.h"
#include "platform/Error.h"
#include "platform/HostTime.h"
#include "platform/ThreadName.h"
#include "receiver/HostMemorySink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::receiver {
namespace {

using namespace std::chrono_literals;
using link::Record;
using link::RecordIO;
using link::WireFormat;

// Upper limit for the waits in these tests. A wait returns as soon as its condition holds, so a
// generous limit costs time only when a test fails.
constexpr auto patience = 20s;

// Writes the value low byte first, whatever the host's byte order: 2500 (0x9C4) becomes C4 09 00
// 00. The offset counts bytes, and all four bytes have to fit in the record.
void putU32(Record& record, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        record[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The first two terms alone repeat after 256 bytes, because the result keeps only eight bits.
// Adding `index >> 8` makes each 256-byte block differ from the next, so data shifted by a whole
// block is noticed: with seed 1, index 0 gives 31 and index 256 gives 32.
std::uint8_t pixelByte(std::uint32_t seed, std::size_t index) {
    return static_cast<std::uint8_t>(seed * 31u + index * 7u + (index >> 8));
}

// One rectangle as the sender writes it; `record` may be doctored to break a rule.
struct WireRect {
    std::uint32_t x, y, width, height;
    // Picks the pixel pattern. Rectangles with different seeds show up a payload that landed in
    // the wrong place.
    std::uint32_t seed = 1;
    // Runs on the encoded record just before it is queued, so it can change a single field or
    // replace the record with one of another type. The payload is not affected; use `payloadBytes`
    // to change that as well.
    std::function<void(Record&)> doctor = {};
    std::optional<std::size_t> payloadBytes = {}; // default: width × height × 4
};

// The buffers point into the two other vectors, so the object has to outlive the write that uses
// them. Moving it keeps the pointers good, because the vectors hand over their storage; a copy's
// buffers would still point into the original.
struct FrameWire {
    std::vector<Record> records;
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<link::GatherBuffer> buffers;
};

// The count in the header is passed separately from the rectangles, so that a test can announce
// more than it sends. `sendFrame` is the variant in which the two agree.
FrameWire frameWire(std::uint32_t rectCount, std::uint64_t frameID, std::uint64_t captureTime,
                    const std::vector<WireRect>& rects) {
    FrameWire wire;
    wire.records.reserve(rects.size() + 1);
    wire.payloads.reserve(rects.size());
    wire.records.push_back(WireFormat::encodeFrameUpdate(rectCount, frameID, captureTime));
    for (const WireRect& rect : rects) {
        Record record = WireFormat::encodeUpdateRect(rect.x, rect.y, rect.width, rect.height);
        if (rect.doctor) {
            rect.doctor(record);
        }
        wire.records.push_back(record);
        // Widening the first factor makes the whole product 64-bit on a 64-bit host; a 10 × 3
        // rectangle gives 120 bytes. The default is computed even when `payloadBytes` is set,
        // which is harmless for huge sizes because unsigned arithmetic just wraps.
        const std::size_t bytes = rect.payloadBytes.value_or(std::size_t{rect.width} * rect.height * 4);
        std::vector<std::uint8_t> payload(bytes);
        for (std::size_t i = 0; i < bytes; ++i) {
            payload[i] = pixelByte(rect.seed, i);
        }
        wire.payloads.push_back(std::move(payload));
    }
    // The buffers are gathered in a second pass, when both vectors have their final size, so no
    // later push_back can move what they point to. The order is the order on the wire: the frame
    // header, then each rectangle's record followed directly by its payload. Two rectangles give
    // five buffers.
    wire.buffers.push_back({wire.records[0].data(), link::recordSize});
    for (std::size_t i = 0; i < rects.size(); ++i) {
        wire.buffers.push_back({wire.records[i + 1].data(), link::recordSize});
        wire.buffers.push_back({wire.payloads[i].data(), wire.payloads[i].size()});
    }
    return wire;
}

// Sends a consistent frame as one gather write. The wire data is local, so it lives exactly until
// the write returns; with a full socket that can take as long as the receiver stops reading.
void sendFrame(link::ByteStream& stream, std::uint64_t frameID, std::uint64_t captureTime,
               const std::vector<WireRect>& rects) {
    const FrameWire wire = frameWire(static_cast<std::uint32_t>(rects.size()), frameID, captureTime, rects);
    stream.write(wire.buffers);
}

// What one received frame looked like while its slot was lent out.
struct SeenFrame {
    std::uint64_t frameID = 0;
    std::vector<ReceivedRect> rects;
    // Copies, because the slot's memory can be reused for another frame once the sink has it back.
    std::vector<std::vector<std::uint8_t>> pixels; // per rectangle
    std::uint64_t receivedTime = 0;
    std::uint64_t captureTime = 0;
    bool hadSlot = false;
};

// Everything the receiver reports, in order, with waiting.
class Events {
public:
    // Notifies under the lock: once a waiter has seen the change, the reporting thread is done
    // with this object, even if it is a receive thread that outlives the test.
    void add(std::function<void(Events&)> change) {
        std::lock_guard guard(mutex_);
        change(*this);
        changed_.notify_all();
    }
    // The predicate runs with the lock held, so it must look at the fields directly; calling
    // `read` or `waitFor` from inside it would deadlock on the same mutex. After a time-out the
    // result is the predicate's last answer, so a change that arrives at the last moment still
    // counts.
    template <typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = patience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return predicate(*this); });
    }
    // Returns a value taken under the lock, so the caller can examine it while the receiver goes
    // on reporting. The type has to be named at the call, since it cannot be deduced from a lambda
    // through std::function.
    template <typename Value> Value read(std::function<Value(const Events&)> get) {
        std::lock_guard guard(mutex_);
        return get(*this);
    }

    // These fields are public for the functions passed to `add`, `waitFor` and `read`, which run
    // under the lock. Touching them directly while a receiver runs would be a data race.
    std::vector<link::HelloMessage> hellos;
    std::vector<link::SharedSettings> settings;
    std::vector<link::TimingRequestMessage> timingRequests;
    std::vector<std::string> closes;
    std::vector<SeenFrame> frames;
    // Sampled inside onClose itself, which lets a test prove that the slot went back before the
    // callback and not merely soon after it.
    std::size_t freeSlotsAtClose = 0;
    std::string helloThread;
    bool replyReadableAtHello = false;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// An end of stream also counts as readable, as poll reports it with POLLIN. A time-out or a failed
// poll gives false. The tests use it both ways: to see that a reply has arrived, and with a short
// limit to see that nothing more is coming.
bool readableWithin(int fd, int millis) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, millis) == 1 && (entry.revents & POLLIN) != 0;
}

// A stream whose writes can be held at a gate, to decide exactly when the ack queue's job writes.
class GatedStream : public link::ByteStream {
public:
    explicit GatedStream(std::shared_ptr<link::ByteStream> inner)
        : inner_(std::move(inner)) {}

    const std::string& peerDescription() const override { return inner_->peerDescription(); }
    void read(void* into, std::ptrdiff_t count) override { inner_->read(into, count); }
    // The gate's lock is given up before the inner write starts, so a write that blocks in the
    // socket does not keep `setOpen`, `close` or `waitForWriter` from getting in.
    void write(std::span<const link::GatherBuffer> buffers) override {
        {
            std::unique_lock lock(mutex_);
            // Counted before the wait, so that `waitForWriter` can tell when a write has reached
            // the gate and is held there.
            waiting_ += 1;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            waiting_ -= 1;
        }
        inner_->write(buffers);
    }
    void close() override {
        // The stream is closed before the gate opens, so a writer that was held runs into a closed
        // stream instead of sending its record. Without opening the gate here, a held writer would
        // stay blocked for good.
        inner_->close();
        setOpen(true);
    }

    void setOpen(bool open) {
        {
            std::lock_guard guard(mutex_);
            open_ = open;
        }
        changed_.notify_all();
    }
    // Works only with the gate shut. With the gate open a write raises and lowers the count
    // without letting go of the lock in between, so there is nothing to see here and the wait
    // would time out.
    bool waitForWriter() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [this] { return waiting_ > 0; });
    }

private:
    const std::shared_ptr<link::ByteStream> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int waiting_ = 0;
};

// Holds both ends of one connection: the test writes and reads at `pair.client` as the sender, and
// the receiver works on `pair.server`. Frames come back through the host sink's observer and other
// messages through the callbacks, both into `events`, where the test's thread waits for them.
class FrameReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer().setReadTimeout(20.0); // a test that goes wrong fails instead of hanging
        hostSink = std::make_shared<HostMemorySink>();
        // Installed before any receiver exists, so no frame can slip past. A test that puts
        // another sink in `hostSink` loses this observer, and `events.frames` then stays empty.
        hostSink->setFrameObserver([this](const ReceivedFrame& frame) {
            SeenFrame seen;
            seen.frameID = frame.frameID;
            seen.rects = frame.rects;
            seen.receivedTime = frame.receivedTime;
            seen.captureTime = frame.captureTime;
            seen.hadSlot = frame.slot != nullptr;
            for (const ReceivedRect& rect : frame.rects) {
                const std::uint8_t* start = frame.slot->contents() + rect.offset;
                seen.pixels.emplace_back(start, start + rect.width * rect.height * 4);
            }
            // The pixels are already copied at this point, so the lock is held only for a move.
            events.add([&](Events& e) { e.frames.push_back(std::move(seen)); });
        });
    }

    void TearDown() override {
        // Has to come before the receiver is released: a receive thread waiting for a free slot is
        // not reading, so closing the stream does not wake it, and joining it would hang.
        hostSink->shutdown();
        // Closes the stream and joins the receive thread, unless the last reference went away on
        // that thread (a presentation callback holding it for a moment); then the thread ends
        // by itself, and lets go of the sink when it does.
        receiver.reset();
        // Set only by `startReceiver`. Tests that build a receiver with callbacks of their own
        // report nothing to `events`, so waiting for a close there would just time out.
        if (started) {
            EXPECT_TRUE(events.waitFor([](const Events& e) { return !e.closes.empty(); }));
        }
        // A count of one means that the receiver, its thread and anything they left behind have
        // let go of the sink. It is polled because the thread may still be on its way out.
        EXPECT_TRUE(fakes::eventually([this] { return hostSink.use_count() == 1; }));
        if (peerWriter.joinable()) {
            peerWriter.join();
        }
        // The wait above is satisfied by the first close. This check comes after the receiver's
        // references are gone, when a second report would already be in the list.
        if (started) {
            EXPECT_EQ(events.read<std::size_t>([](const Events& e) { return e.closes.size(); }), 1u)
                << "onClose must run exactly once";
        }
    }

    link::TCPStream& peer() { return *pair.client; }

    FrameReceiver::Callbacks callbacks() {
        FrameReceiver::Callbacks c;
        c.onHello = [this](const link::HelloMessage& hello) {
            // Polled before `events` is locked, since it can take up to five seconds. It means
            // something only if the test has left the reply unread, hence the flag.
            const bool readable = checkReplyAtHello && readableWithin(peer().nativeHandle(), 5000);
            events.add([&](Events& e) {
                e.hellos.push_back(hello);
                e.helloThread = platform::ThreadName::current();
                e.replyReadableAtHello = readable;
            });
        };
        c.onSettings = [this](const link::SharedSettings& s) {
            events.add([&](Events& e) { e.settings.push_back(s); });
        };
        c.onTimingRequest = [this](const link::TimingRequestMessage& r) {
            events.add([&](Events& e) { e.timingRequests.push_back(r); });
        };
        c.onClose = [this](const platform::Error& error) {
            // Read first thing in the callback, so the number shows the pool as it was when the
            // close was reported.
            const std::size_t free = hostSink->freeSlots();
            events.add([&](Events& e) {
                e.closes.push_back(error.what());
                e.freeSlotsAtClose = free;
            });
        };
        return c;
    }

    // A null argument selects the fixture's own stream or sink. The presented callback always goes
    // to `hostSink`, even when the receiver is given a different sink.
    void startReceiver(std::shared_ptr<link::ByteStream> stream = nullptr,
                       std::shared_ptr<FrameSink> sink = nullptr) {
        receiver = std::make_shared<FrameReceiver>(stream ? stream : pair.server, sink ? sink : hostSink,
                                                   stats, callbacks());
        // The receiver holds the sink, so a strong reference from the sink's callback back to the
        // receiver would make a cycle and neither would be freed. The callback is set before
        // `start`, so that even the first frame presented gets its ack.
        std::weak_ptr<FrameReceiver> weak = receiver;
        hostSink->setOnPresented([weak](std::uint64_t frameID, std::uint64_t glassTime) {
            if (auto strong = weak.lock()) {
                strong->presented(frameID, glassTime);
            }
        });
        receiver->start();
        started = true;
    }

    // Sends a hello of this size and checks the reply.
    void connect(std::uint32_t width, std::uint32_t height) {
        // Reads the reply before waiting for onHello, so tests that check the order of those two
        // have to write their hello themselves. A failing ASSERT here leaves only this helper, not
        // the test that called it.
        RecordIO::write(peer(), WireFormat::encodeHello({width, height}));
        EXPECT_EQ(RecordIO::read(peer()), WireFormat::encodeHelloReply());
        ASSERT_TRUE(events.waitFor([](const Events& e) { return !e.hellos.empty(); }));
    }

    // If the wait times out, the expectation fails but the test goes on, so the list may still be
    // empty when it is read. That is why `front()` is guarded.
    std::string waitForClose() {
        EXPECT_TRUE(events.waitFor([](const Events& e) { return !e.closes.empty(); }));
        return events.read<std::string>(
            [](const Events& e) { return e.closes.empty() ? "" : e.closes.front(); });
    }

    std::size_t frameCount() {
        return events.read<std::size_t>([](const Events& e) { return e.frames.size(); });
    }

    // Reads acks until one names frameID (earlier ones are collected in `seen`).
    link::AckMessage readAckFor(std::uint64_t frameID, std::vector<std::uint64_t>* seen = nullptr) {
        // Acks may skip frames, so any ack at or above the wanted frame ends the loop: asked for
        // 5, it reads past 3 and returns 9. If no such ack comes, the peer's read time-out throws
        // and ends the test.
        for (;;) {
            const link::AckMessage ack = WireFormat::decodeAck(RecordIO::read(peer()));
            if (seen) {
                seen->push_back(ack.frameID);
            }
            if (ack.frameID >= frameID) {
                return ack;
            }
        }
    }

    fakes::LoopbackPair pair;
    std::shared_ptr<HostMemorySink> hostSink;
    std::shared_ptr<measurement::ReceiverStats> stats = std::make_shared<measurement::ReceiverStats>();
    std::shared_ptr<FrameReceiver> receiver;
    Events events;
    std::thread peerWriter;
    bool started = false;
    bool checkReplyAtHello = false; // the test reads the reply only after onHello
};

// --- The hello ---

TEST_F(FrameReceiverTest, HelloIsAcceptedAnsweredAndThenReported) {
    // Has to be set before the receiver starts, because the receive thread reads it without a
    // lock.
    checkReplyAtHello = true;
    startReceiver();
    // Written by hand instead of through `connect`, which would take the reply off the socket and
    // leave nothing for the callback to find.
    RecordIO::write(peer(), WireFormat::encodeHello({640, 360}));
    ASSERT_TRUE(events.waitFor([](const Events& e) { return !e.hellos.empty(); }));
    EXPECT_EQ(RecordIO::read(peer()), WireFormat::encodeHelloReply());

    const link::HelloMessage hello =
        events.read<link::HelloMessage>([](const Events& e) { return e.hellos[0]; });
    EXPECT_EQ(hello, (link::HelloMessage{640, 360}));
    EXPECT_TRUE(events.read<bool>([](const Events& e) { return e.replyReadableAtHello; }))
        << "the reply must be written before onHello runs";
    EXPECT_EQ(events.read<std::string>([](const Events& e) { return e.helloThread; }), "Orvane.receive");
    EXPECT_EQ(hostSink->width(), 640);
    EXPECT_EQ(hostSink->height(), 360);
    EXPECT_EQ(hostSink->acquireSlot()->capacity(), 640u * 360u * 4u);
}

struct HelloCase {
    std::string name;
    // Gets a valid 800 × 600 hello, so what it changes is the only reason for the rejection.
    std::function<void(Record&)> doctor;
    std::string error;
};

// GoogleTest finds this by the argument's type and uses it in messages about a parameter; without
// it the struct would be printed as raw bytes.
void PrintTo(const HelloCase& c, std::ostream* os) {
    *os << c.name;
}

class RejectedHello : public FrameReceiverTest, public ::testing::WithParamInterface<HelloCase> {};

TEST_P(RejectedHello, WritesNothingAndCloses) {
    startReceiver();
    Record hello = WireFormat::encodeHello({800, 600});
    GetParam().doctor(hello);
    RecordIO::write(peer(), hello);

    EXPECT_EQ(waitForClose(), GetParam().error);
    // The read must end with the stream being closed. Getting a record would mean that a refused
    // hello was answered, and another kind of error would mean that the connection did not end as
    // it should.
    try {
        const Record unexpected = RecordIO::read(peer());
        ADD_FAILURE() << "the receiver wrote a record with code " << WireFormat::typeCode(unexpected);
    } catch (const link::TransportError& error) {
        EXPECT_EQ(error.kind(), link::TransportError::Kind::closed) << error.what();
    }
    EXPECT_TRUE(events.read<bool>([](const Events& e) { return e.hellos.empty(); }));
    EXPECT_EQ(hostSink->width(), 0) << "the sink is configured only for an accepted hello";
}

// The doctored offsets follow the hello's layout: magic from byte 4, version at 8, width at 12,
// height at 16, pixel format at 20 and colour space at 24. 16385 is one more than the largest
// side, which another test shows to be accepted. The last argument turns each name into part of
// the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    FrameReceiver, RejectedHello,
    ::testing::Values(
        HelloCase{"FrameUpdateFirst", [](Record& r) { r = WireFormat::encodeFrameUpdate(0, 1, 1); },
                  "Unexpected message type 3"},
        HelloCase{"HelloReplyFirst", [](Record& r) { r = WireFormat::encodeHelloReply(); },
                  "Unexpected message type 2"},
        HelloCase{"BadMagicBeatsBadVersion",
                  [](Record& r) {
                      // Both fields are wrong, so the expected message fixes the order of the
                      // checks: a peer that does not speak this protocol must not be told that its
                      // version is incompatible.
                      r[4] = 'X';
                      putU32(r, 8, 3);
                  },
                  "The peer is not Orvane"},
        HelloCase{"Version3", [](Record& r) { putU32(r, 8, 3); },
                  "The other computer runs an incompatible Orvane (protocol 3, this computer 2)"},
        HelloCase{"PixelFormat", [](Record& r) { putU32(r, 20, 0x41524742); }, "Unsupported pixel format"},
        HelloCase{"ColorSpace", [](Record& r) { putU32(r, 24, 2); }, "Unsupported pixel format"},
        HelloCase{"WidthZero", [](Record& r) { putU32(r, 12, 0); }, "Unsupported pixel format"},
        HelloCase{"Height16385", [](Record& r) { putU32(r, 16, 16385); }, "Unsupported pixel format"}),
    [](const auto& info) { return info.param.name; });

// A sink that cannot prepare for the display.
class FailingSink : public FrameSink {
public:
    // The message thrown here has to come out of onClose unchanged, which is what the test
    // compares.
    void configure(int, int) override { throw platform::Error("Could not allocate display buffers"); }
    FrameSlotRef acquireSlot() override { return nullptr; }
    void submit(ReceivedFrame) override {}
    void recycle(const std::vector<FrameSlotRef>&) override {}
    void commit(FrameSlot&, std::size_t, std::size_t) override {}
};

TEST_F(FrameReceiverTest, SinkThatCannotConfigureEndsTheConnectionWithoutReply) {
    startReceiver(nullptr, std::make_shared<FailingSink>());
    RecordIO::write(peer(), WireFormat::encodeHello({800, 600}));
    EXPECT_EQ(waitForClose(), "Could not allocate display buffers");
    EXPECT_THROW(RecordIO::read(peer()), link::TransportError);
    EXPECT_TRUE(events.read<bool>([](const Events& e) { return e.hellos.empty(); }));
}

// A sink that only notes its size: the largest display needs no memory here.
class SizeRecordingSink : public FrameSink {
public:
    // Runs while the receiver handles the hello, on another thread than the test's, hence the
    // mutex around the pair.
    void configure(int width, int height) override {
        std::lock_guard guard(mutex);
        configured = {width, height};
    }
    FrameSlotRef acquireSlot() override { return nullptr; }
    void submit(ReceivedFrame) override {}
    void recycle(const std::vector<FrameSlotRef>&) override {}
    void commit(FrameSlot&, std::size_t, std::size_t) override {}

    std::mutex mutex;
    std::pair<int, int> configured{0, 0};
};

TEST_F(FrameReceiverTest, LargestDisplayIsAccepted) {
    auto sink = std::make_shared<SizeRecordingSink>();
    startReceiver(nullptr, sink);
    // At four bytes a pixel one slot of this size would be 1 GiB, so the test swaps the sink and
    // checks only that the limit itself is inclusive. No frame is sent, so the sink's null slot
    // does not matter.
    connect(16384, 16384);
    std::lock_guard guard(sink->mutex);
    EXPECT_EQ(sink->configured, (std::pair<int, int>{16384, 16384}));
}

// --- Frame updates ---

TEST_F(FrameReceiverTest, FrameWithoutRectanglesIsSubmittedWithASlot) {
    startReceiver();
    connect(64, 48);
    sendFrame(peer(), 1, 777, {});
    ASSERT_TRUE(events.waitFor([](const Events& e) { return e.frames.size() == 1; }));
    const SeenFrame frame = events.read<SeenFrame>([](const Events& e) { return e.frames[0]; });
    EXPECT_EQ(frame.frameID, 1u);
    EXPECT_TRUE(frame.rects.empty());
    EXPECT_TRUE(frame.hadSlot);
    EXPECT_EQ(frame.captureTime, 777u);
    EXPECT_EQ(readAckFor(1).frameID, 1u);

    // Both numbers come from a single snapshot because taking one starts the counts again; a
    // second call would report only what came in since. The 32 bytes are the frame's one record,
    // so the hello is not counted.
    const measurement::ReceiverSnapshot s = stats->snapshot();
    EXPECT_EQ(s.receivedFrames, 1);
    EXPECT_EQ(s.bytes, 32);
}

TEST_F(FrameReceiverTest, PixelsLandInTheSlotBackToBack) {
    startReceiver();
    connect(100, 50);
    // Together with `after`, this brackets the frame on the host clock, so the received time can
    // be checked without knowing it exactly.
    const std::uint64_t before = platform::HostTime::now();
    // The right edge exactly at the display's width is inside.
    sendFrame(peer(), 1, 123'456'789, {{0, 0, 100, 40, 1}, {90, 10, 10, 3, 2}, {5, 49, 7, 1, 3}});
    ASSERT_TRUE(events.waitFor([](const Events& e) { return e.frames.size() == 1; }));
    const std::uint64_t after = platform::HostTime::now();

    const SeenFrame frame = events.read<SeenFrame>([](const Events& e) { return e.frames[0]; });
    // Each offset is the sum of the payloads before it: 100 × 40 × 4 = 16,000 bytes for the first,
    // then 10 × 3 × 4 = 120 for the second, which puts the third at 16,120.
    const std::vector<ReceivedRect> expected = {
        {0, 0, 100, 40, 0}, {90, 10, 10, 3, 16'000}, {5, 49, 7, 1, 16'000 + 120}};
    EXPECT_EQ(frame.rects, expected);
    ASSERT_EQ(frame.pixels.size(), 3u);
    for (std::uint32_t r = 0; r < 3; ++r) {
        const auto& pixels = frame.pixels[r];
        // Mismatches are counted and checked once, so a misplaced payload gives one failure and
        // not thousands.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            wrong += pixels[i] != pixelByte(r + 1, i);
        }
        EXPECT_EQ(wrong, 0u) << "rectangle " << r;
    }
    EXPECT_EQ(frame.captureTime, 123'456'789u);
    EXPECT_GE(frame.receivedTime, before);
    EXPECT_LE(frame.receivedTime, after);

    const measurement::ReceiverSnapshot s = stats->snapshot();
    EXPECT_EQ(s.receivedFrames, 1);
    // One frame record and three rectangle records of 32 bytes each, plus the payloads of 16,000,
    // 120 and 28 bytes: 16,276 in all.
    EXPECT_EQ(s.bytes, 32 + 3 * 32 + 16'000 + 120 + 28);
}

TEST_F(FrameReceiverTest, MoreThan4096RectanglesAreAllRead) {
    startReceiver();
    connect(100, 100);
    std::vector<WireRect> rects;
    // Single pixels laid out row by row, 100 to a row: number 4321 is at x 21, y 43. Its payload
    // is four bytes, so it belongs at offset 4 × 4321 in the slot.
    for (std::uint32_t i = 0; i < 5000; ++i) {
        rects.push_back({i % 100, i / 100, 1, 1, i});
    }
    sendFrame(peer(), 1, 5, rects);
    sendFrame(peer(), 2, 6, {{1, 1, 2, 2}}); // and the stream stays in step afterwards
    ASSERT_TRUE(events.waitFor([](const Events& e) { return e.frames.size() == 2; }));

    const SeenFrame frame = events.read<SeenFrame>([](const Events& e) { return e.frames[0]; });
    ASSERT_EQ(frame.rects.size(), 5000u);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < 5000; ++i) {
        const ReceivedRect& rect = frame.rects[i];
        wrong += rect.x != static_cast<std::int64_t>(i % 100) ||
                 rect.y != static_cast<std::int64_t>(i / 100) ||
                 rect.offset != static_cast<std::int64_t>(4 * i) ||
                 frame.pixels[i][0] != pixelByte(static_cast<std::uint32_t>(i), 0);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(events.read<std::uint64_t>([](const Events& e) { return e.frames[1].frameID; }), 2u);
    // Each small rectangle costs a 32-byte record and 4 bytes of pixels, so the first frame is
    // 180,032 bytes. The second adds two records and 16 bytes of pixels.
    EXPECT_EQ(stats->snapshot().bytes, 32 + 5000 * 36 + 32 + 32 + 16);
}

TEST_F(FrameReceiverTest, FramesAreAcknowledgedWithTheNewestPresented) {
    startReceiver();
    connect(16, 16);
    for (std::uint64_t id = 1; id <= 50; ++id) {
        sendFrame(peer(), id, id * 1000, {{0, 0, 16, 16, static_cast<std::uint32_t>(id)}});
    }
    std::vector<std::uint64_t> acked;
    const link::AckMessage last = readAckFor(50, &acked);
    // Only the last ack and the order are fixed. How many arrive depends on timing, since frames
    // presented while an ack waits are folded into it.
    EXPECT_EQ(last.frameID, 50u);
    for (std::size_t i = 1; i < acked.size(); ++i) {
        EXPECT_GE(acked[i], acked[i - 1]) << "acks never go back";
    }
    EXPECT_LE(last.glassDeltaMicros, 0); // presented at submit, acknowledged just after
    // The delta is the glass time minus the time of the ack, in microseconds, so it is negative
    // for a frame already shown. Five seconds leave room for a slow machine.
    EXPECT_GT(last.glassDeltaMicros, -5'000'000);
}

// One bad rectangle after a good one: the error ends the connection, the slot goes back first.
struct BadRectCase {
    std::string name;
    WireRect bad;
    std::string error;
};

void PrintTo(const BadRectCase& c, std::ostream* os) {
    *os << c.name;
}

class BadRectangle : public FrameReceiverTest, public ::testing::WithParamInterface<BadRectCase> {};

TEST_P(BadRectangle, EndsTheConnectionAfterRecyclingTheSlot) {
    startReceiver();
    connect(4, 4); // a slot holds 64 bytes
    // The good rectangle takes 16 of the 64 bytes, so the error strikes when the slot is already
    // in use and partly filled.
    sendFrame(peer(), 1, 1, {{0, 0, 2, 2, 1}, GetParam().bad});

    EXPECT_EQ(waitForClose(), GetParam().error);
    EXPECT_EQ(events.read<std::size_t>([](const Events& e) { return e.freeSlotsAtClose; }),
              HostMemorySink::slotCount)
        << "the slot must be back in the pool before onClose runs";
    EXPECT_EQ(frameCount(), 0u);
    EXPECT_EQ(stats->snapshot().receivedFrames, 0);
}

// The display is 4 × 4, so the edge cases reach 5: 3 + 2 across and 2 + 3 down. In the overflow
// case the rectangle itself is legal, but its 64 bytes on top of 16 exceed the slot. The huge
// square would need 2^64 bytes, which wraps to 0 in 64 bits and would match its empty payload, so
// the bounds have to be checked without wrapping.
INSTANTIATE_TEST_SUITE_P(
    FrameReceiver, BadRectangle,
    ::testing::Values(
        BadRectCase{"OverflowsTheSlot", {0, 0, 4, 4, 2}, "Frame payload exceeds one full display"},
        BadRectCase{"OnePixelPastTheRightEdge", {3, 0, 2, 1}, "Update rectangle outside the display"},
        BadRectCase{"OnePixelPastTheBottom", {0, 2, 1, 3}, "Update rectangle outside the display"},
        BadRectCase{"StartsOutside", {4, 0, 1, 1}, "Update rectangle outside the display"},
        BadRectCase{"WidthZero", {0, 0, 0, 1}, "Update rectangle outside the display"},
        BadRectCase{"HugeSizeDoesNotWrap",
                    {1, 1, 0x8000'0000u, 0x8000'0000u, 1, {}, std::size_t{0}},
                    "Update rectangle outside the display"},
        BadRectCase{
            "FormatOne", {0, 0, 1, 1, 1, [](Record& r) { putU32(r, 20, 1); }}, "Unsupported pixel format"},
        BadRectCase{"PayloadOneByteShort",
                    {0, 0, 2, 2, 1, [](Record& r) { putU32(r, 24, 15); }, std::size_t{15}},
                    "Update payload size does not match its rectangle"},
        BadRectCase{"SettingsInsideAFrame",
                    {0, 0, 1, 1, 1, [](Record& r) { r = WireFormat::encodeSettings({}); }, std::size_t{0}},
                    "Unexpected message type 6"}),
    [](const auto& info) { return info.param.name; });

// A slot gets memory as its payloads arrive; one that would take more than the budget ends the
// connection, with the slot back in the pool first.
TEST_F(FrameReceiverTest, APayloadBeyondTheMemoryBudgetEndsTheConnection) {
    // This replaces the sink from `SetUp`, and with it the frame observer, so the test follows
    // progress by acks and not by `events.frames`. It has to happen before the receiver is started
    // with the sink.
    hostSink = std::make_shared<HostMemorySink>(stats, std::make_shared<FrameMemoryBudget>(64 * 1024));
    startReceiver();
    connect(256, 256);                            // a slot holds 256 KiB
    sendFrame(peer(), 1, 1, {{0, 0, 64, 64, 1}}); // 16 KiB
    EXPECT_EQ(readAckFor(1).frameID, 1u);
    // The second rectangle needs 256 × 200 × 4 bytes, or 200 KiB. With the 1 KiB before it, that
    // fits the 256 KiB slot but not the 64 KiB budget, so the budget is what ends the connection.
    sendFrame(peer(), 2, 2, {{0, 0, 16, 16, 1}, {0, 0, 256, 200, 2}});
    EXPECT_EQ(waitForClose(), "Could not allocate display buffers");
    EXPECT_EQ(events.read<std::size_t>([](const Events& e) { return e.freeSlotsAtClose; }),
              HostMemorySink::slotCount);
    EXPECT_EQ(stats->snapshot().receivedFrames, 1);
}

// The header's count decides nothing about memory: only rectangles that arrive take room.
TEST_F(FrameReceiverTest, HugeRectangleCountAllocatesOnlyForWhatArrives) {
    startReceiver();
    connect(8, 8);
    // Announces over four billion rectangles and sends two. Reserving room for the announced
    // number would fail or exhaust memory long before the stream ended.
    FrameWire wire = frameWire(0xFFFF'FFFFu, 1, 1, {{0, 0, 1, 1}, {1, 0, 1, 1}});
    peer().write(wire.buffers);
    // Seven free slots out of eight show that the receiver has taken one for this frame and is
    // still waiting for the rest.
    ASSERT_TRUE(fakes::eventually(
        [this] { return stats->snapshot().receivedFrames == 0 && hostSink->freeSlots() == 7; }));
    peer().close();
    EXPECT_EQ(waitForClose(), "Connection closed");
    EXPECT_EQ(events.read<std::size_t>([](const Events& e) { return e.freeSlotsAtClose; }),
              HostMemorySink::slotCount);
}

TEST_F(FrameReceiverTest, PeerClosingInsideAFrameRecyclesTheSlot) {
    startReceiver();
    connect(8, 8);
    // Announces two rectangles but carries one, whose payload is cut to 100 of its 256 bytes
    // below. The connection therefore ends in the middle of a payload.
    FrameWire wire = frameWire(2, 1, 1, {{0, 0, 8, 8, 1}});
    wire.buffers.pop_back(); // the payload of the only rectangle sent never arrives whole
    wire.buffers.push_back({wire.payloads[0].data(), 100});
    peer().write(wire.buffers);
    peer().close();
    EXPECT_EQ(waitForClose(), "Connection closed");
    EXPECT_EQ(events.read<std::size_t>([](const Events& e) { return e.freeSlotsAtClose; }),
              HostMemorySink::slotCount);
}

// --- Records between frames ---

TEST_F(FrameReceiverTest, UnknownCodesAreSkippedOneRecordEach) {
    startReceiver();
    connect(8, 8);
    Record zero{};
    zero[8] = 3; // junk in an unknown record is not looked at
    Record eleven{};
    putU32(eleven, 0, 11);
    putU32(eleven, 4, 3); // would be a rect count if this were a frame update
    Record large{};
    putU32(large, 0, 0xFFFF'FFFF);
    RecordIO::write(peer(), zero);
    RecordIO::write(peer(), eleven);
    RecordIO::write(peer(), large);
    // Proves that each unknown record took exactly 32 bytes off the stream: one byte more or less
    // and this header would not be recognised.
    sendFrame(peer(), 1, 1, {{0, 0, 1, 1}});
    ASSERT_TRUE(events.waitFor([](const Events& e) { return e.frames.size() == 1; }));
    EXPECT_TRUE(events.read<bool>([](const Events& e) { return e.closes.empty(); }));
}

struct UnexpectedCase {
    std::string name;
    Record record;
    std::string error;
};

void PrintTo(const UnexpectedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnexpectedBetweenFrames : public FrameReceiverTest,
                                public ::testing::WithParamInterface<UnexpectedCase> {};

// The whole frame sent first must still be delivered, so the error affects only what follows it.
// Unlike unknown codes, which are skipped, these are known records that have no place between
// frames.
TEST_P(UnexpectedBetweenFrames, EndsTheConnection) {
    startReceiver();
    connect(8, 8);
    sendFrame(peer(), 1, 1, {{0, 0, 1, 1}});
    RecordIO::write(peer(), GetParam().record);
    EXPECT_EQ(waitForClose(), GetParam().error);
    EXPECT_EQ(frameCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    FrameReceiver, UnexpectedBetweenFrames,
    ::testing::Values(
        UnexpectedCase{"Hello", WireFormat::encodeHello({8, 8}), "Unexpected message type 1"},
        UnexpectedCase{"HelloReply", WireFormat::encodeHelloReply(), "Unexpected message type 2"},
        UnexpectedCase{"UpdateRect", WireFormat::encodeUpdateRect(0, 0, 1, 1), "Unexpected message type 4"},
        UnexpectedCase{"Ack", WireFormat::encodeAck(1, 0), "Unexpected message type 5"},
        UnexpectedCase{"DisplayReport", WireFormat::encodeDisplayReport({}), "Unexpected message type 7"},
        UnexpectedCase{"PaceReport", WireFormat::encodePaceReport({}), "Unexpected message type 8"},
        UnexpectedCase{"FrameTiming", WireFormat::encodeFrameTiming({}), "Unexpected message type 10"}),
    [](const auto& info) { return info.param.name; });

TEST_F(FrameReceiverTest, SettingsAndTimingRequestsReachTheirCallbacks) {
    startReceiver();
    connect(8, 8);
    Record settings = WireFormat::encodeSettings({true, false, true, 20});
    putU32(settings, 8, 2500);        // a floor above 1000 arrives as 1000
    // The three lowest bits are 101, which gives the same true, false, true as the settings
    // encoded above; the five set bits over them must change nothing.
    putU32(settings, 4, 0b1111'1101); // bits above 2 are ignored
    RecordIO::write(peer(), settings);
    RecordIO::write(peer(), WireFormat::encodeTimingRequest({5000}));
    RecordIO::write(peer(), WireFormat::encodeSettings({false, true, false, 0}));
    // The two kinds of message land in separate lists, so the test waits for both and checks the
    // order only within the settings.
    ASSERT_TRUE(events.waitFor(
        [](const Events& e) { return e.settings.size() == 2 && e.timingRequests.size() == 1; }));

    const auto received =
        events.read<std::vector<link::SharedSettings>>([](const Events& e) { return e.settings; });
    EXPECT_EQ(received[0], (link::SharedSettings{true, false, true, 1000}));
    EXPECT_EQ(received[1], (link::SharedSettings{false, true, false, 0}));
    EXPECT_EQ(events.read<std::uint32_t>([](const Events& e) { return e.timingRequests[0].durationMillis; }),
              5000u);
}

// --- Closing ---

TEST_F(FrameReceiverTest, SessionClosingTheStreamWhileTheThreadReads) {
    startReceiver();
    connect(8, 8);
    // The result must be the same without the pause; it only makes it likely that the close hits a
    // thread already blocked in its read.
    std::this_thread::sleep_for(20ms); // let the thread settle into its read
    pair.server->close();
    EXPECT_EQ(waitForClose(), "Connection closed");
}

TEST_F(FrameReceiverTest, SessionClosingBeforeTheHello) {
    startReceiver();
    pair.server->close();
    EXPECT_EQ(waitForClose(), "Connection closed");
}

TEST_F(FrameReceiverTest, PeerClosingEndsTheConnection) {
    startReceiver();
    connect(8, 8);
    peer().close();
    EXPECT_EQ(waitForClose(), "Connection closed");
}

TEST_F(FrameReceiverTest, DestroyingTheReceiverEndsItsThreadAndReportsTheClose) {
    startReceiver();
    connect(8, 8);
    // No frame has been presented, so this is the last reference and the thread is joined right
    // here. That is why the close can be read below without waiting.
    receiver.reset();
    EXPECT_EQ(events.read<std::size_t>([](const Events& e) { return e.closes.size(); }), 1u);
    EXPECT_EQ(events.read<std::string>([](const Events& e) { return e.closes[0]; }), "Connection closed");
    EXPECT_THROW(RecordIO::read(peer()), link::TransportError);
}

TEST_F(FrameReceiverTest, SinkShutdownReleasesAThreadWaitingForASlot) {
    hostSink->holdFrames(true);
    startReceiver();
    connect(8, 8);
    // One frame more than there are slots: eight are held by the sink, and the thread stops while
    // asking for a slot for the ninth.
    for (std::uint64_t id = 1; id <= 9; ++id) {
        sendFrame(peer(), id, id, {{0, 0, 8, 8}});
    }
    ASSERT_TRUE(fakes::eventually([this] { return hostSink->heldFrames() == 8; }));
    pair.server->close(); // the thread is not reading: only the sink can wake it
    hostSink->shutdown();
    EXPECT_EQ(waitForClose(), "Connection closed");
}

TEST_F(FrameReceiverTest, ReceiverReleasedFromItsOwnCallbackStillClosesOnce) {
    std::promise<std::string> closed;
    std::shared_ptr<FrameReceiver>* holder = &receiver;
    FrameReceiver::Callbacks c;
    // Drops the last reference on the receive thread itself, so the receiver is destroyed on a
    // thread that cannot join itself. It must still close the stream and report that once.
    c.onHello = [holder](const link::HelloMessage&) { holder->reset(); };
    // A second call would throw, because a promise takes only one value.
    c.onClose = [&closed](const platform::Error& error) { closed.set_value(error.what()); };
    receiver = std::make_shared<FrameReceiver>(pair.server, hostSink, stats, c);
    receiver->start();

    RecordIO::write(peer(), WireFormat::encodeHello({8, 8}));
    EXPECT_EQ(RecordIO::read(peer()), WireFormat::encodeHelloReply());
    auto future = closed.get_future();
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(future.get(), "Connection closed");
    // The thread lets go of everything when it ends: the sink is ours alone again.
    EXPECT_TRUE(fakes::eventually([this] { return hostSink.use_count() == 1; }));
    EXPECT_THROW(RecordIO::read(peer()), link::TransportError);
}

TEST_F(FrameReceiverTest, ReceiverReleasedFromOnCloseFinishes) {
    std::promise<void> closed;
    std::shared_ptr<FrameReceiver>* holder = &receiver;
    FrameReceiver::Callbacks c;
    c.onClose = [holder, &closed](const platform::Error&) {
        // The receiver goes away while its own callback is running; the promise is set afterwards,
        // so the test continues only when that has been survived.
        holder->reset();
        closed.set_value();
    };
    receiver = std::make_shared<FrameReceiver>(pair.server, hostSink, stats, c);
    receiver->start();
    peer().close();
    ASSERT_EQ(closed.get_future().wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(fakes::eventually([this] { return hostSink.use_count() == 1; }));
}

TEST_F(FrameReceiverTest, WritesAfterTheEndAreDropped) {
    startReceiver();
    connect(8, 8);
    pair.server->close();
    EXPECT_EQ(waitForClose(), "Connection closed");
    // By now the stream is closed and the thread has reported its end. These calls must neither
    // throw nor bring a second onClose, which `TearDown` would count.
    receiver->presented(3, platform::HostTime::now());
    receiver->sendSettings({});
    receiver->sendFrameTiming({});
    receiver->sendReports({});
    receiver.reset(); // runs the queued writes, which fail quietly
}

// --- Back-pressure ---

TEST_F(FrameReceiverTest, AllSlotsHeldStopsReadingUntilOneIsReturned) {
    constexpr std::uint32_t width = 512;
    constexpr std::uint32_t height = 256; // 512 KiB a frame
    constexpr std::uint64_t frames = 100; // far more than the sockets' buffers hold
    hostSink->holdFrames(true);
    startReceiver();
    connect(width, height);
    // The writer meets a zero window while the slots are held. The sockets' 3 s user time-out
    // drops a connection whose window stays shut that long, which a loaded machine can take
    // between the steps below; what is tested here is the back-pressure, not that time-out.
    const int patientMillis = 120'000;
    ASSERT_EQ(::setsockopt(peer().nativeHandle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &patientMillis,
                           sizeof patientMillis),
              0);

    std::atomic<std::uint64_t> written{0};
    std::atomic<bool> writerDone{false};
    // Writes from a thread of its own, because they are meant to block while the test looks on.
    peerWriter = std::thread([&] {
        try {
            for (std::uint64_t id = 1; id <= frames; ++id) {
                sendFrame(peer(), id, id, {{0, 0, width, height, static_cast<std::uint32_t>(id)}});
                written = id;
            }
        } catch (const link::TransportError& error) {
            // Caught here because an exception that leaves a thread's function ends the whole
            // process.
            ADD_FAILURE() << "the sender's write failed: " << error.what();
        }
        writerDone = true;
    });

    ASSERT_TRUE(fakes::eventually([this] { return hostSink->heldFrames() == 8; }));
    // Wait until the writer stops making progress.
    std::uint64_t last = written;
    // Five samples in a row without progress, half a second in all, count as blocked; a single
    // frame more starts the count again.
    for (int quiet = 0; quiet < 5;) {
        std::this_thread::sleep_for(100ms);
        const std::uint64_t now = written;
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    EXPECT_FALSE(writerDone) << "the sender's writes must block while every slot is held";
    EXPECT_LT(written.load(), frames);
    EXPECT_EQ(hostSink->heldFrames(), 8u);
    EXPECT_EQ(frameCount(), 0u);
    // Eight frames fill the slots. Taking the snapshot also resets the count, which the check
    // after the next frame relies on.
    EXPECT_EQ(stats->snapshot().receivedFrames, 8);

    EXPECT_EQ(hostSink->presentHeld(1), 1u);
    // Returning one slot lets exactly one more frame in.
    ASSERT_TRUE(events.waitFor([](const Events& e) { return e.frames.size() == 1; }));
    // The count was reset above, so the ninth frame shows up as 1, and polls before it arrives see
    // 0 without losing anything.
    ASSERT_TRUE(fakes::eventually([this] { return stats->snapshot().receivedFrames == 1; }));
    EXPECT_EQ(hostSink->heldFrames(), 8u);

    // Holding is switched off before the held frames are presented. The other way round, a frame
    // arriving in between would be held with nothing left to present it.
    hostSink->holdFrames(false);
    hostSink->presentHeld();
    ASSERT_TRUE(events.waitFor([](const Events& e) { return e.frames.size() == frames; }));
    peerWriter.join();
    EXPECT_TRUE(writerDone);
    EXPECT_EQ(written.load(), frames);
    EXPECT_EQ(readAckFor(frames).frameID, frames);

    const auto seen = events.read<std::vector<std::uint64_t>>([](const Events& e) {
        std::vector<std::uint64_t> ids;
        for (const auto& f : e.frames) {
            ids.push_back(f.frameID);
        }
        return ids;
    });
    // Held frames and new ones are presented side by side at the end, so only the set is fixed.
    std::vector<std::uint64_t> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    for (std::uint64_t i = 0; i < frames; ++i) {
        ASSERT_EQ(sorted[i], i + 1);
    }
}

// --- Acknowledgements ---

TEST_F(FrameReceiverTest, AcknowledgementsAreCoalescedToTheNewestFrame) {
    auto gated = std::make_shared<GatedStream>(pair.server);
    startReceiver(gated);
    connect(8, 8);

    // The glass times lie far apart, so the delta in an ack tells which frame's time was used:
    // about 1 s for frame 5, 20 s for 7, 50 s for 9, and a negative value for 8.
    const std::uint64_t now = platform::HostTime::now();
    const std::uint64_t glass5 = now + 1'000'000'000;
    const std::uint64_t glass7 = now + 20'000'000'000;
    const std::uint64_t glass9 = now + 50'000'000'000;
    const std::uint64_t glass8 = now - 50'000'000'000;

    // Shut only after `connect`, because the hello reply goes through the same stream.
    gated->setOpen(false);
    receiver->presented(5, glass5);
    ASSERT_TRUE(gated->waitForWriter()); // that job has taken frame 5 and is writing
    receiver->presented(7, glass7);
    receiver->presented(9, glass9); // folded into the one job that waits
    gated->setOpen(true);

    const link::AckMessage first = WireFormat::decodeAck(RecordIO::read(peer()));
    EXPECT_EQ(first.frameID, 5u);
    EXPECT_GT(first.glassDeltaMicros, 0);
    EXPECT_LE(first.glassDeltaMicros, 1'000'000);
    const link::AckMessage second = WireFormat::decodeAck(RecordIO::read(peer()));
    EXPECT_EQ(second.frameID, 9u) << "7 and 9 must give one ack for 9";
    // Only frame 9's glass time gives more than 40 s, so the ack carries the time that belongs to
    // its frame number and not the one from 7. The ten seconds below 50 allow for delays.
    EXPECT_GT(second.glassDeltaMicros, 40'000'000);
    EXPECT_LE(second.glassDeltaMicros, 50'000'000);

    // Nothing else was queued: a second job would have written at once.
    EXPECT_FALSE(readableWithin(peer().nativeHandle(), 200)) << "one ack for 7 and 9 together";

    // An older frame after the ack for 9 repeats 9 with 9's glass time.
    receiver->presented(8, glass8);
    const link::AckMessage third = WireFormat::decodeAck(RecordIO::read(peer()));
    EXPECT_EQ(third.frameID, 9u);
    EXPECT_GT(third.glassDeltaMicros, 40'000'000);
    // The delta is worked out anew for each ack, so it shrinks as the glass time comes nearer.
    EXPECT_LE(third.glassDeltaMicros, second.glassDeltaMicros);
}

TEST_F(FrameReceiverTest, PresentedFromManyThreadsEndsWithTheHighestFrame) {
    startReceiver();
    connect(8, 8);
    constexpr std::uint64_t perThread = 2000;
    constexpr int threads = 4;
    std::vector<std::thread> presenters;
    for (int t = 0; t < threads; ++t) {
        presenters.emplace_back([this, t] {
            for (std::uint64_t i = 1; i <= perThread; ++i) {
                // Gives every call its own frame number: thread 0 uses 4, 8, 12 and so on, thread
                // 3 uses 7, 11, 15. The threads overlap, so older numbers keep arriving after
                // newer ones.
                receiver->presented(i * threads + static_cast<std::uint64_t>(t), platform::HostTime::now());
            }
        });
    }
    for (auto& thread : presenters) {
        thread.join();
    }
    std::vector<std::uint64_t> acked;
    // 2000 × 4 + 3 = 8003, the last number of the last thread.
    const std::uint64_t highest = perThread * threads + threads - 1;
    EXPECT_EQ(readAckFor(highest, &acked).frameID, highest);
    EXPECT_LT(acked.size(), perThread * threads) << "acks are coalesced";
    for (std::size_t i = 1; i < acked.size(); ++i) {
        EXPECT_GE(acked[i], acked[i - 1]);
    }
}

// --- Other records back to the sender ---

TEST_F(FrameReceiverTest, SettingsTimingAndReportsAreWrittenInOrder) {
    startReceiver();
    connect(8, 8);
    const link::SharedSettings settings{true, true, false, 25};
    const link::FrameTimingMessage timing{17, 123'456'789, 2500, -40, 2, true, 99};
    measurement::ReceiverSnapshot snapshot;
    snapshot.interval = 1.0;
    snapshot.receivedFrames = 120;
    snapshot.presentedFrames = 119;
    snapshot.draws = 121;
    snapshot.recentWait = 1.25;
    snapshot.unevenFrames = 3;
    snapshot.comparedFrames = 100;
    snapshot.pacing = 8.75;
    snapshot.recentDelay = 10.5;
    snapshot.recentDelayP99 = 14.25;

    receiver->sendSettings(settings);
    receiver->sendFrameTiming(timing);
    // One call gives two records, the display report and then the pace report. Both are compared
    // with what ReceiverReports makes of the same snapshot, so this test covers the sending and
    // the encoding, not the conversion.
    receiver->sendReports(snapshot);

    EXPECT_EQ(WireFormat::decodeSettings(RecordIO::read(peer())), settings);
    EXPECT_EQ(WireFormat::decodeFrameTiming(RecordIO::read(peer())), timing);
    EXPECT_EQ(WireFormat::decodeDisplayReport(RecordIO::read(peer())),
              measurement::ReceiverReports::displayReport(snapshot));
    EXPECT_EQ(WireFormat::decodePaceReport(RecordIO::read(peer())),
              measurement::ReceiverReports::paceReport(snapshot));
}

} // namespace
} // namespace orvane::receiver
