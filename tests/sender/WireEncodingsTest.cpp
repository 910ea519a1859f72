// The encodings offered in the hello, end to end: two of our own peers, and strict peers of the
// base format in either role, over real loopback TCP.

#include "fakes/FakePixelBuffer.h"
#include "fakes/LoopbackPair.h"
#include "link/RecordIO.h"
#include "link/RowCodec.h"
#include "link/TCPListener.h"
#include "link/WireFormat.h"
#include "measurement/ReceiverStats.h"
#include "measurement/SenderStats.h"
#include "platform/CapturingLogSink.h"
#include "platform/TaskCancellation.h"
#include "receiver/FrameReceiver.h"
#include "receiver/HostMemorySink.h"
#include "sender/FrameSender.h"
#include "sender/ReceiverConnector.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <thread>

namespace orvane::sender {
namespace {

using namespace std::chrono_literals;
namespace Encodings = link::Encodings;

// Every end-to-end case shares this one display size: 320 × 200 pixels of 4 bytes make 256,000
// bytes a frame. Picture and paint index with this width, so the buffers they are handed must have
// exactly this size and no padding between rows.
constexpr int width = 320;
constexpr int height = 200;

// Counts the bytes the sender writes, on their way to the real stream.
class CountingStream : public link::ByteStream {
public:
    explicit CountingStream(std::shared_ptr<link::ByteStream> inner)
        : inner_(std::move(inner)) {}
    const std::string& peerDescription() const override { return inner_->peerDescription(); }
    void read(void* into, std::ptrdiff_t count) override { inner_->read(into, count); }
    void write(std::span<const link::GatherBuffer> buffers) override {
        // The total is added only after the inner write has returned, so a write that throws
        // counts for nothing. The far side can therefore show a picture before its bytes are
        // counted here, and a test must stop the sender before it compares totals.
        std::size_t total = 0;
        for (const auto& b : buffers) {
            total += b.size;
        }
        inner_->write(buffers);
        written += total;
    }
    void close() override { inner_->close(); }
    // Atomic because the sender's threads add to it while the test's thread loads it.
    std::atomic<std::size_t> written{0};

private:
    std::shared_ptr<link::ByteStream> inner_;
};

// The picture a receiver holds: every received rectangle copied in, in order.
class Picture {
public:
    // Source rows are packed at w * 4 bytes, while the picture keeps its own stride of width * 4.
    // The 40 × 1 change at (40, 70) lands at byte (70 * 320 + 40) * 4 = 89,760 and covers 160
    // bytes. The rectangle must lie inside the display, since the copy goes wherever the
    // coordinates say.
    void apply(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, const std::uint8_t* rows) {
        std::lock_guard guard(lock_);
        for (std::uint32_t row = 0; row < h; ++row) {
            std::memcpy(bytes_.data() + ((y + row) * width + x) * 4, rows + std::size_t{row} * w * 4, w * 4);
        }
        frames_ += 1;
        changed_.notify_all();
    }
    // Waits until the picture equals the buffer's pixels.
    bool waitFor(const fakes::FakePixelBuffer& buffer) {
        std::unique_lock lock(lock_);
        // The predicate runs before the first wait and again after each applied rectangle, so a
        // picture that already matches returns at once. All four bytes of a pixel count, the
        // unused fourth included. A mismatch that lasts 10 s returns false instead of hanging the
        // test.
        return changed_.wait_for(
            lock, 10s, [&] { return std::memcmp(bytes_.data(), buffer.baseAddress(), bytes_.size()) == 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    // Starts as zeros, which no painted frame equals, so a first match proves that pixels arrived.
    std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(std::size_t{width} * height * 4);
    int frames_ = 0;
};

// Desktop-like pixels: flat areas, text-like strokes, and a band of noise that does not compress.
void paint(fakes::FakePixelBuffer& buffer, std::uint32_t seed) {
    // Seeding per call makes a frame depend on its seed alone: the same seed paints the same
    // bytes, noise included.
    std::mt19937 random(seed);
    std::uint8_t* p = buffer.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = p + (static_cast<std::size_t>(y) * width + x) * 4;
            // Rows 128 to 159 are noise, 32 of the 200. That is 40,960 bytes of each frame which a
            // codec can hardly shrink, and the size limit in the compressed test has to leave room
            // for them.
            const bool noise = y >= 128 && y < 160;
            // Strokes are one pixel wide, seven apart, and move one pixel left with each seed: on
            // row 0, seed 1 puts the first at x = 6 and seed 2 at x = 5. Seeds 1 to 5 thus all
            // paint different frames, and a wait cannot be satisfied by the frame before.
            const bool stroke = (x + static_cast<int>(seed) + y / 10) % 7 == 0 && y % 10 < 7;
            const std::uint8_t v = noise ? static_cast<std::uint8_t>(random()) : stroke ? 0x20 : 0xF0;
            px[0] = v;
            px[1] = noise ? static_cast<std::uint8_t>(random()) : v;
            px[2] = v;
            px[3] = 0;
        }
    }
}

// A receiver of ours on a loopback listener, with a picture of what it received.
class Receiving {
public:
    // Port 0 lets the system pick a free port, which port() then reports. A peer can learn it only
    // once this constructor is done, so the frame observer set in the body is in place before
    // anyone connects.
    explicit Receiving(std::uint32_t encodings)
        : listener_(link::TCPListener::create(
              0, std::nullopt, [this, encodings](std::shared_ptr<link::TCPStream> s) {
                  receiver_ = std::make_shared<receiver::FrameReceiver>(
                      s, sink_, stats_, receiver::FrameReceiver::Callbacks{}, encodings);
                  receiver_->start();
                  // A promise can be set only once, so each instance takes a single connection; a
                  // second accept would throw here.
                  accepted_.set_value();
              })) {
        // Rectangles of a frame share one slot, each with its rows packed from its own offset,
        // which is the layout apply expects.
        sink_->setFrameObserver([this](const receiver::ReceivedFrame& frame) {
            for (const receiver::ReceivedRect& r : frame.rects) {
                picture.apply(static_cast<std::uint32_t>(r.x), static_cast<std::uint32_t>(r.y),
                              static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height),
                              frame.slot->contents() + r.offset);
            }
        });
    }
    ~Receiving() {
        sink_->shutdown();
        // The listener goes before the receiver because its accept callback assigns receiver_.
        listener_.reset();
        receiver_.reset();
    }
    std::uint16_t port() const { return listener_->port(); }
    void waitAccepted() { accepted_.get_future().wait_for(5s); }
    Picture picture;

private:
    std::shared_ptr<receiver::HostMemorySink> sink_ = std::make_shared<receiver::HostMemorySink>();
    std::shared_ptr<measurement::ReceiverStats> stats_ = std::make_shared<measurement::ReceiverStats>();
    std::shared_ptr<receiver::FrameReceiver> receiver_;
    std::promise<void> accepted_;
    // Declared last so that the sink, the statistics and the promise exist before the listener can
    // call back into them.
    std::unique_ptr<link::TCPListener> listener_;
};

// Connects with the hello offering `offered` and streams frames through a frame sender.
struct Sending {
    // The hello exchange is finished inside connect, before the stream is wrapped, so its bytes
    // are not in the count. The encodings agreed there, not the ones offered, are what the frame
    // sender is given.
    Sending(std::uint16_t port, std::uint32_t offered) {
        connection = ReceiverConnector::connect({link::SocketAddress::ipv4Loopback(port)}, 0,
                                                ReceiverConnector::hello(width, height, offered),
                                                platform::TaskCancellation());
        counting = std::make_shared<CountingStream>(connection.stream);
        sender = std::make_unique<FrameSender>(counting, width, height, stats, link::SharedSettings{},
                                               nullptr, nullptr, connection.encodings);
        sender->start();
    }
    // After a complete streamAndCompare this is the second stop. When an assertion ends that
    // helper early, it is the only one.
    ~Sending() { sender->stop(); }
    // Each frame gets its own copy of the pixels, so painting the next one into `buffer` cannot
    // change a frame the sender is still writing.
    void send(std::vector<DirtyRect> rects, std::uint64_t time) {
        auto copy = std::make_shared<fakes::FakePixelBuffer>(width, height);
        std::memcpy(copy->data(), buffer.baseAddress(), std::size_t{width} * height * 4);
        sender->submit(CapturedFrame{copy, std::move(rects), time});
    }
    ReceiverConnector::Connection connection;
    std::shared_ptr<measurement::SenderStats> stats = std::make_shared<measurement::SenderStats>();
    std::shared_ptr<CountingStream> counting;
    std::unique_ptr<FrameSender> sender;
    fakes::FakePixelBuffer buffer{width, height};
};

// A sequence of full, partial and noisy updates; the receiver's picture must follow each one.
void streamAndCompare(Sending& sending, Picture& picture) {
    // Waiting for each picture before painting the next means all five full frames really cross
    // the wire, which the byte totals in the tests rely on. A failed assertion leaves only this
    // helper; the calling test carries on with its own checks.
    paint(sending.buffer, 1);
    sending.send({{0, 0, width, height}}, 1);
    ASSERT_TRUE(picture.waitFor(sending.buffer));
    for (std::uint32_t seed = 2; seed < 6; ++seed) {
        paint(sending.buffer, seed);
        sending.send({{0, 0, width, height}}, seed);
        ASSERT_TRUE(picture.waitFor(sending.buffer)) << seed;
    }
    // A small change inside one band.
    std::memset(sending.buffer.data() + (std::size_t{70} * width + 40) * 4, 0x11, 40 * 4);
    // Only the 40 changed pixels are declared dirty. The painted greys on row 70 are 0x20 and
    // 0xF0, so the picture cannot match until the 0x11 strip has arrived, and the rest must have
    // survived from the frame before.
    sending.send({{40, 70, 40, 1}}, 9);
    ASSERT_TRUE(picture.waitFor(sending.buffer));
    // The last write has returned once the threads are joined.
    sending.sender->stop();
}

std::size_t encodingLines(const platform::CapturingLogSink& log, const std::string& line) {
    std::size_t count = 0;
    for (const auto& entry : log.entries()) {
        count += entry.message == line ? 1 : 0;
    }
    return count;
}

TEST(WireEncodings, TwoOrvanesSpeakCompressedRowsAndStayPixelExact) {
    // Installed before either peer exists, so the lines both of them log while agreeing are
    // captured. Both run in this process and share the one sink.
    const auto log = platform::CapturingLogSink::install();
    Receiving receiving(Encodings::supported);
    Sending sending(receiving.port(), Encodings::supported);
    EXPECT_EQ(sending.connection.encodings, Encodings::compressedRows);
    streamAndCompare(sending, receiving.picture);
    // Five whole displays and a row of pixels, sent in well under their raw size.
    const std::size_t raw = std::size_t{width} * height * 4 * 5;
    // Raw is 5 * 256,000 = 1,280,000 bytes, so the limit is 640,000. The noise bands alone account
    // for 204,800 of that even if they do not shrink at all.
    EXPECT_LT(sending.counting->written.load(), raw / 2);
    // The statistics keep the wire's bytes (the settings record aside) and the picture's apart.
    const measurement::SenderSnapshot snapshot = sending.stats->snapshot();
    EXPECT_EQ(snapshot.bytes + 32, static_cast<std::int64_t>(sending.counting->written.load()));
    // At least rather than equal, because the strip after the five full frames adds to the
    // picture's bytes too.
    EXPECT_GE(snapshot.pictureBytes, static_cast<std::int64_t>(raw));
    EXPECT_EQ(encodingLines(*log, "Encodings: compressed rows"), 2u); // once on each side
}

TEST(WireEncodings, RawOnEitherSideSendsRawRowsOnly) {
    struct Case {
        const char* name;
        std::uint32_t offered;
        std::uint32_t accepted;
    };
    // Each case silences one side only, so the agreement must come out empty whether it is the
    // offer or the receiver that lacks the encoding.
    for (const Case& c :
         {Case{"senderRaw", 0, Encodings::supported}, Case{"receiverRaw", Encodings::supported, 0}}) {
        const auto log = platform::CapturingLogSink::install();
        Receiving receiving(c.accepted);
        Sending sending(receiving.port(), c.offered);
        EXPECT_EQ(sending.connection.encodings, 0u) << c.name;
        streamAndCompare(sending, receiving.picture);
        // Raw rows: at least every pixel of the five whole displays.
        EXPECT_GE(sending.counting->written.load(), std::size_t{width} * height * 4 * 5) << c.name;
        const measurement::SenderSnapshot snapshot = sending.stats->snapshot();
        EXPECT_EQ(snapshot.pictureBytes, snapshot.bytes) << c.name;
        EXPECT_EQ(encodingLines(*log, "Encodings: raw"), 2u) << c.name;
    }
}

// A receiver that speaks only the base format: the constant reply, and any rectangle not of
// format 0 with exactly its pixels is a failure.
class StrictReceiver {
public:
    // The stream is stored before the thread starts, since run() reads from it at once. One
    // connection per instance: assigning over a thread that is still joinable would terminate the
    // process.
    StrictReceiver()
        : listener_(link::TCPListener::create(0, std::nullopt, [this](std::shared_ptr<link::TCPStream> s) {
            stream_ = s;
            thread_ = std::thread([this] { run(); });
        })) {}
    // Closing the stream is what gets run() out of a blocking read, so it has to come before the
    // join. The join in turn has to finish before the picture and the violation count that the
    // thread uses are destroyed.
    ~StrictReceiver() {
        listener_.reset();
        if (stream_) {
            stream_->close();
        }
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::uint16_t port() const { return listener_->port(); }
    Picture picture;
    std::atomic<int> violations{0};

private:
    void run() {
        try {
            // The decoded hello is dropped, so whatever the sender offered has no influence on the
            // reply.
            link::WireFormat::decodeHello(link::RecordIO::read(*stream_));
            link::RecordIO::write(*stream_, link::WireFormat::encodeHelloReply());
            std::vector<std::uint8_t> pixels;
            for (;;) {
                const link::Record record = link::RecordIO::read(*stream_);
                // Records of other types are skipped whole. For an update, every rectangle record
                // and its pixels must be consumed below, or the next read would take pixel bytes
                // for a record.
                if (link::WireFormat::typeCode(record) != 3) {
                    continue;
                }
                const auto header = link::WireFormat::decodeFrameUpdate(record);
                for (std::uint32_t i = 0; i < header.rectCount; ++i) {
                    const auto rect = link::WireFormat::decodeUpdateRect(link::RecordIO::read(*stream_));
                    // A full display must announce 320 * 200 * 4 = 256,000 bytes and the small
                    // strip 160. After a violation the thread stops reading, so the picture check
                    // times out as well.
                    if (rect.format != 0 || rect.payloadLength != rect.width * rect.height * 4) {
                        violations += 1;
                        return;
                    }
                    pixels.resize(rect.payloadLength);
                    stream_->read(pixels.data(), static_cast<std::ptrdiff_t>(pixels.size()));
                    picture.apply(rect.x, rect.y, rect.width, rect.height, pixels.data());
                }
            }
        } catch (const platform::Error&) {
        }
    }

    std::shared_ptr<link::TCPStream> stream_;
    std::thread thread_;
    std::unique_ptr<link::TCPListener> listener_;
};

TEST(WireEncodings, AStrictBaseFormatReceiverSeesOnlyRawRows) {
    StrictReceiver strict;
    Sending sending(strict.port(), Encodings::supported);
    EXPECT_EQ(sending.connection.encodings, 0u);
    streamAndCompare(sending, strict.picture);
    EXPECT_EQ(strict.violations.load(), 0);
}

TEST(WireEncodings, AStrictBaseFormatSenderGetsTheConstantReply) {
    // A hello of the base format (zero at 28), and one offering bits this build does not read.
    for (const std::uint32_t offered : {0u, Encodings::moves | (1u << 7)}) {
        fakes::LoopbackPair pair;
        auto sink = std::make_shared<receiver::HostMemorySink>();
        Picture picture;
        sink->setFrameObserver([&](const receiver::ReceivedFrame& frame) {
            for (const receiver::ReceivedRect& r : frame.rects) {
                picture.apply(static_cast<std::uint32_t>(r.x), static_cast<std::uint32_t>(r.y),
                              static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height),
                              frame.slot->contents() + r.offset);
            }
        });
        auto receiver = std::make_shared<receiver::FrameReceiver>(
            pair.server, sink, nullptr, receiver::FrameReceiver::Callbacks{}, Encodings::supported);
        receiver->start();
        link::RecordIO::write(*pair.client, link::WireFormat::encodeHello(
                                                {.width = width, .height = height, .encodings = offered}));
        // The receiver supports compression here, yet the reply must equal the constant one byte
        // for byte, because neither offer holds a bit it can use.
        EXPECT_EQ(link::RecordIO::read(*pair.client), link::WireFormat::encodeHelloReply()) << offered;
        fakes::FakePixelBuffer buffer(width, height);
        buffer.fill(5);
        const link::Record header = link::WireFormat::encodeFrameUpdate(1, 1, 0);
        const link::Record rect = link::WireFormat::encodeUpdateRect(0, 0, width, height);
        // The update record, the rectangle record and the pixels go out back to back, in the order
        // the receiver reads them.
        const link::GatherBuffer parts[] = {{header.data(), header.size()},
                                            {rect.data(), rect.size()},
                                            {buffer.baseAddress(), std::size_t{width} * height * 4}};
        pair.client->write(parts);
        // An expectation rather than an assertion, so the teardown below still runs when the
        // picture never matches. The observer refers to `picture`, which is destroyed before the
        // sink.
        EXPECT_TRUE(picture.waitFor(buffer));
        sink->shutdown();
        pair.client->close();
        receiver.reset();
    }
}

// Compressed payloads that do not decode to exactly their rectangle end the connection; the slot
// goes back first.
TEST(WireEncodings, ACompressedPayloadThatIsNotItsRectangleFailsTheConnection) {
    std::vector<std::uint8_t> rows(64 * 8 * 4, 0x42);
    link::RowCodec::Compressor compressor;
    // The buffer is first sized for the codec's worst case, then cut to the length compress
    // returns.
    std::vector<std::uint8_t> good(link::RowCodec::bound(rows.size()));
    good.resize(compressor.compress(rows.data(), 64 * 4, 64 * 4, 8, good.data(), good.size()));
    std::vector<std::uint8_t> shorter(link::RowCodec::bound(rows.size()));
    // A well-formed payload that yields only 7 of the 8 rows, 1,792 bytes instead of 2,048.
    // Decoding without an error is therefore not enough; the length has to be right too.
    shorter.resize(compressor.compress(rows.data(), 64 * 4, 64 * 4, 7, shorter.data(), shorter.size()));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
    };
    for (const Case& c : {Case{"truncated", {good.begin(), good.end() - 1}}, Case{"oneRowShort", shorter},
                          Case{"garbage", std::vector<std::uint8_t>(good.size(), 0x77)}}) {
        fakes::LoopbackPair pair;
        auto sink = std::make_shared<receiver::HostMemorySink>();
        std::promise<std::string> closed;
        std::atomic<std::size_t> freeAtClose{0};
        receiver::FrameReceiver::Callbacks callbacks;
        // The free slots are counted inside the callback, before the promise is set. Counted later
        // by the test, a slot returned after the close would look the same as one returned before
        // it.
        callbacks.onClose = [&](const platform::Error& error) {
            freeAtClose = sink->freeSlots();
            closed.set_value(error.what());
        };
        auto receiver = std::make_shared<receiver::FrameReceiver>(pair.server, sink, nullptr, callbacks,
                                                                  Encodings::supported);
        receiver->start();
        link::RecordIO::write(*pair.client,
                              link::WireFormat::encodeHello(
                                  {.width = 64, .height = 8, .encodings = Encodings::compressedRows}));
        link::RecordIO::read(*pair.client);
        const link::Record header = link::WireFormat::encodeFrameUpdate(1, 1, 0);
        link::Record rect;
        // The announced length is that of the altered payload, so the bytes on the wire are
        // consistent and only decoding can reveal the mismatch with 64 × 8 pixels.
        link::WireFormat::encodeUpdateRect(rect.data(), 0, 0, 64, 8, link::RectFormat::compressedRows,
                                           static_cast<std::uint32_t>(c.payload.size()));
        const link::GatherBuffer parts[] = {
            {header.data(), header.size()}, {rect.data(), rect.size()}, {c.payload.data(), c.payload.size()}};
        pair.client->write(parts);
        auto result = closed.get_future();
        // A bounded wait, because get() alone would block forever if the connection were never
        // ended.
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << c.name;
        EXPECT_EQ(result.get(), "Update payload size does not match its rectangle") << c.name;
        EXPECT_EQ(freeAtClose.load(), receiver::HostMemorySink::slotCount) << c.name;
        sink->shutdown();
        receiver.reset();
    }
}

// Many tiny compressed rectangles, each within its own bound, may not claim more than the codec's
// worst case for one display: the receiver would hold it all before decoding.
TEST(WireEncodings, CompressedPayloadsOfAFrameAreHeldToOneDisplaysWorstCase) {
    fakes::LoopbackPair pair;
    auto sink = std::make_shared<receiver::HostMemorySink>();
    std::promise<std::string> closed;
    receiver::FrameReceiver::Callbacks callbacks;
    callbacks.onClose = [&](const platform::Error& error) { closed.set_value(error.what()); };
    auto receiver = std::make_shared<receiver::FrameReceiver>(pair.server, sink, nullptr, callbacks,
                                                              Encodings::supported);
    receiver->start();
    link::RecordIO::write(
        *pair.client,
        link::WireFormat::encodeHello({.width = 64, .height = 8, .encodings = Encodings::compressedRows}));
    link::RecordIO::read(*pair.client);
    // 1 × 1 rectangles of 4 pixel bytes with payloads of their bound: 32 of them pass the slot's
    // 2048 bytes of pixels at 128 but the display's bound of compressed bytes at 32.
    const auto each = static_cast<std::uint32_t>(link::RowCodec::bound(4));
    const std::uint64_t limit = link::RowCodec::bound(64 * 8 * 4);
    // Division rounds down, so one more is the smallest count whose payloads together exceed the
    // limit: 31 of them still fit and the 32nd goes over.
    const std::uint32_t count = static_cast<std::uint32_t>(limit / each) + 1;
    // Guards the premise: the decoded pixels, 32 * 4 = 128 bytes, stay far below the display's
    // 2,048, so only the compressed total can trigger the error.
    ASSERT_LE(count * 4u, 64u * 8u * 4u);
    const link::Record header = link::WireFormat::encodeFrameUpdate(count, 1, 0);
    link::RecordIO::write(*pair.client, header);
    // The content need not decode, since the expected error is about size and not about a payload
    // that fails its rectangle.
    const std::vector<std::uint8_t> payload(each, 0x28);
    auto result = closed.get_future();
    try {
        for (std::uint32_t i = 0; i < count; ++i) {
            link::Record rect;
            // Rectangles run left to right, 64 to a row, so each covers a different pixel of the
            // display: number 31 sits at (31, 0), and number 64 would start the next row.
            link::WireFormat::encodeUpdateRect(rect.data(), i % 64, i / 64, 1, 1,
                                               link::RectFormat::compressedRows, each);
            const link::GatherBuffer parts[] = {{rect.data(), rect.size()}, {payload.data(), payload.size()}};
            pair.client->write(parts);
        }
    } catch (const platform::Error&) {
        // The receiver may have closed before the last write.
    }
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), "Frame payload exceeds one full display");
    sink->shutdown();
    receiver.reset();
}

} // namespace
} // namespace orvane::sender
