/*
 * Runs a FrameSender against a receiver that the test scripts by hand, over a loopback connection
 * in nearly all cases. A test submits frames with known pixel patterns, reads back the records and
 * pixels that arrive, and compares rectangles, frame IDs, bytes and statistics. The sender works
 * on two threads, one that sends and one that reads acknowledgements and other records, so the
 * tests hold the send thread at a buffer's gate or exchange settings records to fix the order of
 * events. Other tests cover failures, stopping and destruction, where the close report must come
 * at most once and a stop must report nothing.
 */
#include "sender/FrameSender.h"

#include "fakes/FakePixelBuffer.h"
#include "fakes/LoopbackPair.h"
#include "link/RecordIO.h"
#include "link/TCPStream.h"
#include "link/TransportError.h"
#include "link/WireFormat.h"
#include "platform/CapturingLogSink.h"
#include "platform/HostTime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace orvane::sender {
namespace {

using namespace std::chrono_literals;
using fakes::FakePixelBuffer;
using link::Record;
using link::WireFormat;

constexpr double receiveTimeout = 20; // s; a scripted receiver never waits forever

// Passes every call on to the real stream and remembers the shape of each gather write.
class RecordingStream : public link::ByteStream {
public:
    explicit RecordingStream(std::shared_ptr<link::ByteStream> inner)
        : inner_(std::move(inner)) {}

    const std::string& peerDescription() const override { return inner_->peerDescription(); }
    void read(void* into, std::ptrdiff_t count) override { inner_->read(into, count); }
    void write(std::span<const link::GatherBuffer> buffers) override {
        {
            // The lock covers the list and not the write below, which can block for as long as the
            // receiver does not read; writes() must stay callable meanwhile. Recording comes
            // before writing, so once the receiver has read some bytes their gather list is
            // already here. What is kept are addresses and sizes, not the bytes they point to.
            std::lock_guard guard(lock_);
            writes_.emplace_back(buffers.begin(), buffers.end());
        }
        inner_->write(buffers);
    }
    void close() override { inner_->close(); }

    std::vector<std::vector<link::GatherBuffer>> writes() const {
        // Returns a copy, because the send thread may append and reallocate the list as soon as
        // the lock is released.
        std::lock_guard guard(lock_);
        return writes_;
    }

private:
    std::shared_ptr<link::ByteStream> inner_;
    mutable std::mutex lock_;
    std::vector<std::vector<link::GatherBuffer>> writes_;
};

// One rectangle as it came over the wire: its header record and the raw pixel bytes that followed
// it.
struct ReceivedRect {
    link::UpdateRectHeader header;
    std::vector<std::uint8_t> pixels;
};

struct ReceivedUpdate {
    link::FrameUpdateHeader header;
    std::vector<ReceivedRect> rects;

    // Drops the payload lengths so that an update can be compared with a plain list of rectangles.
    std::vector<link::PixelRect> pixelRects() const {
        std::vector<link::PixelRect> result;
        for (const ReceivedRect& rect : rects) {
            result.push_back({rect.header.x, rect.header.y, rect.header.width, rect.header.height});
        }
        return result;
    }
};

using Received = std::variant<link::SharedSettings, link::TimingRequestMessage, ReceivedUpdate>;

// The receiving end of a real loopback connection, driven by the test: it reads and decodes what
// the sender writes and writes whatever records the test wants back.
class ScriptedReceiver {
public:
    explicit ScriptedReceiver(std::shared_ptr<link::TCPStream> stream)
        : stream_(std::move(stream)) {
        stream_->setReadTimeout(receiveTimeout);
    }

    Record readRecord() { return link::RecordIO::read(*stream_); }

    // Reads one whole message. For a frame update that means the update record and then, rectCount
    // times, a rectangle record with its pixels, so the stream stands at the start of a record
    // again when it returns. Messages are taken strictly in order; a test has to ask for them in
    // the order in which the sender writes them.
    Received next() {
        const Record record = readRecord();
        switch (WireFormat::typeCode(record)) {
        case static_cast<std::uint32_t>(link::MessageType::settings):
            return WireFormat::decodeSettings(record);
        case static_cast<std::uint32_t>(link::MessageType::timingRequest):
            return WireFormat::decodeTimingRequest(record);
        case static_cast<std::uint32_t>(link::MessageType::frameUpdate): {
            ReceivedUpdate update{WireFormat::decodeFrameUpdate(record), {}};
            for (std::uint32_t i = 0; i < update.header.rectCount; ++i) {
                ReceivedRect rect{WireFormat::decodeUpdateRect(readRecord()), {}};
                // The pixels follow their header directly and have no framing of their own. The
                // header's payloadLength is the one thing that tells where the next record starts.
                rect.pixels.resize(rect.header.payloadLength);
                stream_->read(rect.pixels.data(), static_cast<std::ptrdiff_t>(rect.pixels.size()));
                update.rects.push_back(std::move(rect));
            }
            return update;
        }
        default:
            // Fails the test without ending it; the default settings just give the caller a value
            // to go on with.
            ADD_FAILURE() << "unexpected record type " << WireFormat::typeCode(record);
            return link::SharedSettings{};
        }
    }

    // A message of another kind is consumed and an empty update returned. Callers that index rects
    // therefore assert its size first.
    ReceivedUpdate nextUpdate() {
        Received received = next();
        if (!std::holds_alternative<ReceivedUpdate>(received)) {
            ADD_FAILURE() << "expected a frame update, got record variant " << received.index();
            return {};
        }
        return std::get<ReceivedUpdate>(std::move(received));
    }

    link::SharedSettings nextSettings() {
        Received received = next();
        EXPECT_TRUE(std::holds_alternative<link::SharedSettings>(received)) << received.index();
        return std::holds_alternative<link::SharedSettings>(received)
                   ? std::get<link::SharedSettings>(received)
                   : link::SharedSettings{};
    }

    void write(const Record& record) { link::RecordIO::write(*stream_, record); }

    // True when the sender closed its end: the next read sees the end of the stream.
    bool seesEnd() {
        // Any record still unread makes this false, so the test must have read all that the sender
        // wrote before it asks. An error of another kind, such as a reset, is false as well: the
        // close has to be an orderly one.
        try {
            readRecord();
            return false;
        } catch (const link::TransportError& error) {
            return error.kind() == link::TransportError::Kind::closed;
        }
    }

    link::TCPStream& stream() { return *stream_; }

private:
    std::shared_ptr<link::TCPStream> stream_;
};

// Collects what the sender reports through its callbacks.
struct Callbacks {
    // Guards both lists, which the handlers fill on the sender's threads while the test reads
    // them. The handlers hold a pointer to this object, so it must outlive the sender.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> closes;
    std::vector<link::SharedSettings> settings;

    FrameSender::CloseHandler closeHandler() {
        return [this](const platform::Error& error) {
            std::lock_guard guard(lock);
            closes.push_back(error.what());
            changed.notify_all();
        };
    }
    FrameSender::SettingsHandler settingsHandler() {
        return [this](const link::SharedSettings& s) {
            std::lock_guard guard(lock);
            settings.push_back(s);
            changed.notify_all();
        };
    }
    bool waitForSettings(std::size_t count) {
        std::unique_lock guard(lock);
        // The condition is tested before waiting, so a callback that ran earlier is not missed.
        // False means that 20 s passed without enough records.
        return changed.wait_for(guard, 20s, [&] { return settings.size() >= count; });
    }
    bool waitForClose() {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 20s, [&] { return !closes.empty(); });
    }
    std::vector<std::string> closesSoFar() {
        std::lock_guard guard(lock);
        return closes;
    }
};

// A sender on one end of a loopback connection and a scripted receiver on the other.
struct Harness {
    // Leaves the sender unstarted, so that a test can first prepare it, for example by starting
    // the timing log. The stream it gets is the recording one around the client end.
    Harness(int width, int height, link::SharedSettings settings = {})
        : recording(std::make_shared<RecordingStream>(pair.client))
        , receiver(pair.server)
        , stats(std::make_shared<measurement::SenderStats>())
        , sender(std::make_unique<FrameSender>(recording, width, height, stats, settings,
                                               callbacks.closeHandler(), callbacks.settingsHandler())) {}

    // Sends a settings record from the receiver and waits until the sender has read it, so that
    // every record written before it has been handled too.
    // Returns once the send thread has finished its bookkeeping of the frames sent so far: it
    // writes pending settings only after that, and the receiver reads them after the frames.
    void syncSendThread() {
        // Needs a receiver that has read all updates sent so far: nextSettings takes the next
        // message, whatever it is, and fails on a frame update.
        sender->sendSettings(link::SharedSettings{});
        receiver.nextSettings();
    }

    void sync() {
        // The count is taken before the record goes out. Taken afterwards, it could already
        // include this record's callback, and the wait would then be for one that never comes.
        const std::size_t before = [&] {
            std::lock_guard guard(callbacks.lock);
            return callbacks.settings.size();
        }();
        receiver.write(WireFormat::encodeSettings({}));
        ASSERT_TRUE(callbacks.waitForSettings(before + 1));
    }

    // Members are built from top to bottom and destroyed from bottom to top. The sender comes
    // last, so it is gone before the callbacks, statistics and streams that its threads use.
    fakes::LoopbackPair pair;
    std::shared_ptr<RecordingStream> recording;
    ScriptedReceiver receiver;
    std::shared_ptr<measurement::SenderStats> stats;
    Callbacks callbacks;
    std::unique_ptr<FrameSender> sender;
};

// The seed selects the pixel pattern, which lets a test tell from the received bytes which frame
// they were read from. A bytesPerRow of 0 gives rows without padding.
std::shared_ptr<FakePixelBuffer> filledBuffer(int width, int height, std::uint32_t seed,
                                              std::size_t bytesPerRow = 0) {
    auto buffer = std::make_shared<FakePixelBuffer>(width, height, bytesPerRow);
    buffer->fill(seed);
    return buffer;
}

CapturedFrame frameOf(std::shared_ptr<PixelBuffer> buffer, std::vector<DirtyRect> rects,
                      std::uint64_t captureTime) {
    return CapturedFrame{std::move(buffer), std::move(rects), captureTime};
}

// The rectangle's rows as the receiver must get them: seed's pattern, no padding.
std::vector<std::uint8_t> expectedPixels(const link::PixelRect& rect, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes;
    // Four bytes per pixel with nothing between rows: an 8 × 24 rectangle makes 768 bytes, however
    // wide or padded the source buffer was.
    bytes.reserve(static_cast<std::size_t>(rect.width * rect.height * 4));
    for (std::int64_t y = rect.y; y < rect.y + rect.height; ++y) {
        for (std::int64_t x = rect.x; x < rect.x + rect.width; ++x) {
            const std::uint32_t value =
                FakePixelBuffer::pattern(static_cast<int>(x), static_cast<int>(y), seed);
            const auto* b = reinterpret_cast<const std::uint8_t*>(&value);
            bytes.insert(bytes.end(), b, b + 4);
        }
    }
    return bytes;
}

// An update without rectangles passes, so tests that depend on certain rectangles check pixelRects
// or the size of the list too.
void expectPixelsOf(const ReceivedUpdate& update, std::uint32_t seed) {
    for (const ReceivedRect& rect : update.rects) {
        const link::PixelRect r{rect.header.x, rect.header.y, rect.header.width, rect.header.height};
        EXPECT_EQ(rect.header.payloadLength, r.width * r.height * 4) << r;
        EXPECT_TRUE(rect.pixels == expectedPixels(r, seed)) << "pixels of " << r;
    }
}

// Tests just the start of an entry against the half-open range of the buffer's rows, padding
// included. The caller checks the entry sizes by adding them up.
bool within(const void* pointer, const FakePixelBuffer& buffer) {
    const auto* p = static_cast<const std::uint8_t*>(pointer);
    const auto* base = const_cast<FakePixelBuffer&>(buffer).data();
    return p >= base && p < base + buffer.bytesPerRow() * static_cast<std::size_t>(buffer.height());
}

// Tile (row, column) of a 32-pixel grid as a reported dirty rectangle.
DirtyRect tile(int row, int column) {
    return {column * 32.0, row * 32.0, 32, 32};
}

TEST(FrameSenderTest, FirstRecordIsSettingsAndFirstUpdateIsTheWholeDisplay) {
    const link::SharedSettings settings{true, false, true, 25};
    Harness h(200, 120, settings);
    h.sender->start();
    auto buffer = filledBuffer(200, 120, 1);
    // The frame reports a change of 2 × 2 pixels, yet the receiver must get all 200 × 120: it has
    // no earlier picture to apply a partial update to.
    h.sender->submit(frameOf(buffer, {{5, 5, 2, 2}}, 777));

    EXPECT_EQ(h.receiver.nextSettings(), settings);
    const ReceivedUpdate first = h.receiver.nextUpdate();
    EXPECT_EQ(first.header.frameID, 1u);
    EXPECT_EQ(first.header.captureTime, 777u);
    EXPECT_EQ(first.pixelRects(), (std::vector<link::PixelRect>{{0, 0, 200, 120}}));
    expectPixelsOf(first, 1);

    // Later updates carry only the tiles that changed; frame IDs count up by one.
    auto second = filledBuffer(200, 120, 2);
    // 40 to 50 lies in tile (1, 1), which starts at (32, 32). The half pixel at the far corner
    // lies in row 3, column 6, starting at (192, 96), and that tile is cut to 200 - 192 = 8 by 120
    // - 96 = 24.
    h.sender->submit(frameOf(second, {{40, 40, 10, 10}, {199.5, 119.5, 0.5, 0.5}}, 778));
    const ReceivedUpdate next = h.receiver.nextUpdate();
    EXPECT_EQ(next.header.frameID, 2u);
    EXPECT_EQ(next.header.captureTime, 778u);
    EXPECT_EQ(next.pixelRects(), (std::vector<link::PixelRect>{{32, 32, 32, 32}, {192, 96, 8, 24}}));
    expectPixelsOf(next, 2);

    h.sync();
    // The send thread counts a frame after writing it, so the receiver can have the pixels before
    // the statistics have the frame.
    h.syncSendThread();
    const measurement::SenderSnapshot snapshot = h.stats->snapshot();
    EXPECT_EQ(snapshot.sentFrames, 2);
    EXPECT_EQ(snapshot.rects, 3);
    EXPECT_EQ(snapshot.fullFrames, 1);
    // Headers count as well, 32 bytes for each record. The first update has 96000 bytes of pixels
    // and two records; the second has 4096 + 768 bytes and three records, one for the update and
    // one per rectangle. Together that is 101024.
    EXPECT_EQ(snapshot.bytes, (200 * 120 * 4 + 2 * 32) + (32 * 32 * 4 + 8 * 24 * 4 + 3 * 32));
    EXPECT_DOUBLE_EQ(snapshot.maxCoverage, 1.0);
    // Coverage is measured in pixels, not tiles: (1024 + 192) / 24000 is about 0.051, so the mean
    // of the two frames is about 0.525.
    EXPECT_DOUBLE_EQ(snapshot.meanCoverage, (1.0 + (32.0 * 32 + 8 * 24) / (200.0 * 120)) / 2);
    EXPECT_EQ(snapshot.supersededFrames, 0);
    // Every buffer that was read was given back.
    EXPECT_EQ(buffer->lockCount(), 1);
    EXPECT_EQ(buffer->unlockCount(), 1);
    EXPECT_EQ(second->unlockCount(), 1);
}

TEST(FrameSenderTest, FramesArrivingDuringASendBecomeOneUpdateWithTheUnion) {
    Harness h(640, 480);
    h.sender->start();
    auto blocking = filledBuffer(640, 480, 10);
    // The closed gate holds the send thread while it has this buffer locked, which keeps it busy
    // for as long as the test needs.
    blocking->closeGate();
    h.sender->submit(frameOf(blocking, {{0, 0, 1, 1}}, 100));
    // Without this wait the next submit could replace the first frame before the send thread had
    // picked it up, and the counts below would differ.
    ASSERT_TRUE(blocking->waitUntilHeld(20s)) << "the send thread never started the first frame";

    // The send thread is busy with the first frame: these three queue up in the one slot.
    auto b = filledBuffer(640, 480, 11);
    auto c = filledBuffer(640, 480, 12);
    auto d = filledBuffer(640, 480, 13);
    h.sender->submit(frameOf(b, {tile(0, 0)}, 101));
    h.sender->submit(frameOf(c, {tile(2, 5)}, 102));
    h.sender->submit(frameOf(d, {tile(10, 10), tile(10, 11)}, 103));
    blocking->openGate();

    h.receiver.nextSettings();
    const ReceivedUpdate first = h.receiver.nextUpdate();
    EXPECT_EQ(first.header.captureTime, 100u);
    expectPixelsOf(first, 10);
    const ReceivedUpdate merged = h.receiver.nextUpdate();
    EXPECT_EQ(merged.header.frameID, 2u);
    EXPECT_EQ(merged.header.captureTime, 103u); // the newest frame's
    // Tile (2, 5) starts at x 160, y 64. Tiles (10, 10) and (10, 11) are neighbours in one row and
    // merge into one rectangle 64 pixels wide at (320, 320).
    EXPECT_EQ(merged.pixelRects(),
              (std::vector<link::PixelRect>{{0, 0, 32, 32}, {160, 64, 32, 32}, {320, 320, 64, 32}}));
    expectPixelsOf(merged, 13); // the newest frame's pixels, also for the older frames' changes

    h.sync();
    h.syncSendThread();
    const measurement::SenderSnapshot snapshot = h.stats->snapshot();
    // b was replaced by c, and c by d. The frame held at the gate was already being sent and does
    // not count.
    EXPECT_EQ(snapshot.supersededFrames, 2);
    EXPECT_EQ(snapshot.sentFrames, 2);
    EXPECT_EQ(b->lockCount(), 0); // superseded frames are never read
    EXPECT_EQ(c->lockCount(), 0);
}

TEST(FrameSenderTest, FrameWithoutChangesStaysPendingUntilReplaced) {
    Harness h(320, 240);
    h.sender->start();
    h.sender->submit(frameOf(filledBuffer(320, 240, 1), {}, 1)); // the first update is whole anyway
    h.receiver.nextSettings();
    EXPECT_EQ(h.receiver.nextUpdate().pixelRects(), (std::vector<link::PixelRect>{{0, 0, 320, 240}}));

    auto unchanged = filledBuffer(320, 240, 2);
    h.sender->submit(frameOf(unchanged, {}, 2));
    // 500 is beyond both 320 and 240, so the rectangle marks no tile and the frame has nothing to
    // send.
    h.sender->submit(frameOf(unchanged, {{500, 500, 10, 10}}, 3)); // outside: no change either
    // The send thread has looked at its work since: a wrong send of the unchanged frame would
    // reach the receiver before the next update.
    h.syncSendThread();

    auto changed = filledBuffer(320, 240, 3);
    h.sender->submit(frameOf(changed, {tile(1, 1)}, 4));
    const ReceivedUpdate update = h.receiver.nextUpdate();
    // The two unchanged frames used up no frame ID; IDs count updates sent, not frames submitted.
    EXPECT_EQ(update.header.frameID, 2u);
    EXPECT_EQ(update.header.captureTime, 4u);
    EXPECT_EQ(update.pixelRects(), (std::vector<link::PixelRect>{{32, 32, 32, 32}}));
    EXPECT_EQ(unchanged->lockCount(), 0);
    h.sync();
    // The second submit replaced the first unchanged frame and the changed frame replaced the
    // second. The same buffer was used for both, but frames are counted, not buffers.
    EXPECT_EQ(h.stats->snapshot().supersededFrames, 2);
}

TEST(FrameSenderTest, MoreThan85PercentOfTilesSendsTheWholeDisplay) {
    struct Case {
        int dirtyTiles;
        std::vector<link::PixelRect> rects;
    };
    // 1920 × 1080 has 60 × 34 = 2040 tiles; 1734 are exactly 85 %.
    const Case cases[] = {
        {1734, {{0, 0, 1920, 896}, {0, 896, 54 * 32, 32}}},
        {1735, {{0, 0, 1920, 1080}}},
        {2040, {{0, 0, 1920, 1080}}},
        {1, {{0, 0, 32, 32}}},
    };
    for (const Case& c : cases) {
        Harness h(1920, 1080);
        h.sender->start();
        // Uses up the first update, which is whole in any case and would hide the effect of the
        // threshold.
        h.sender->submit(frameOf(filledBuffer(1920, 1080, 1), {}, 1));
        h.receiver.nextSettings();
        h.receiver.nextUpdate();

        std::vector<DirtyRect> rects;
        for (int i = 0; i < c.dirtyTiles; ++i) {
            // Fills the grid row by row: tile 1733, the last one of the first case, is row 28,
            // column 53.
            rects.push_back(tile(i / 60, i % 60));
        }
        h.sender->submit(frameOf(filledBuffer(1920, 1080, 2), rects, 2));
        const ReceivedUpdate update = h.receiver.nextUpdate();
        EXPECT_EQ(update.pixelRects(), c.rects) << c.dirtyTiles << " dirty tiles";
        expectPixelsOf(update, 2);
    }
}

TEST(FrameSenderTest, GatherListPointsIntoTheCapturedBuffer) {
    struct Case {
        const char* name;
        std::size_t bytesPerRow; // 0: unpadded
        DirtyRect dirty;
        std::size_t pixelEntries; // gather entries of the second update's payload
    };
    const int width = 256, height = 64;
    // A row of the buffer is 256 × 4 = 1024 bytes. With no padding, 32 full rows are contiguous
    // and fit one entry; 64 bytes of padding after each row, or a rectangle narrower than the
    // buffer, break them into 32 entries. Each dirty area stays well below 85 % of the tiles, so
    // it is sent as a rectangle.
    const Case cases[] = {
        {"rows as wide as the buffer are one block", 0, {0, 32, 256, 32}, 1},
        {"padded rows are one entry per row", width * 4 + 64, {0, 32, 256, 32}, 32},
        {"a narrower rectangle is one entry per row", 0, {64, 0, 32, 32}, 32},
    };
    for (const Case& c : cases) {
        Harness h(width, height);
        h.sender->start();
        auto first = filledBuffer(width, height, 5, c.bytesPerRow);
        h.sender->submit(frameOf(first, {}, 1));
        h.receiver.nextSettings();
        const ReceivedUpdate whole = h.receiver.nextUpdate();
        expectPixelsOf(whole, 5); // padding never travels
        auto second = filledBuffer(width, height, 6, c.bytesPerRow);
        h.sender->submit(frameOf(second, {c.dirty}, 2));
        const ReceivedUpdate update = h.receiver.nextUpdate();
        ASSERT_EQ(update.rects.size(), 1u) << c.name;
        expectPixelsOf(update, 6);

        const auto writes = h.recording->writes();
        // The exact count also shows that each update leaves in a single gather write, headers and
        // pixels together.
        ASSERT_EQ(writes.size(), 3u) << c.name; // settings, whole display, the rectangle
        const auto& gather = writes[2];
        // The update record and the rectangle record come first, then the pixels.
        ASSERT_EQ(gather.size(), 2 + c.pixelEntries) << c.name;
        EXPECT_EQ(gather[0].size, link::recordSize);
        EXPECT_EQ(gather[1].size, link::recordSize);
        std::size_t bytes = 0;
        for (std::size_t i = 2; i < gather.size(); ++i) {
            // The test still holds second, so its memory cannot have been freed and handed out
            // again; an address inside it must belong to this frame.
            EXPECT_TRUE(within(gather[i].data, *second)) << c.name << ": entry " << i << " is a copy";
            bytes += gather[i].size;
        }
        // Adding up the sizes shows that no padding is included: 32 padded rows still give 32 ×
        // 1024 = 32768 bytes, not 32 × 1088.
        EXPECT_EQ(bytes, update.rects[0].pixels.size()) << c.name;
        // The whole-display update of a padded buffer needs one entry per row too.
        EXPECT_EQ(writes[1].size(), 2 + (c.bytesPerRow == 0 ? 1u : static_cast<std::size_t>(height)))
            << c.name;
    }
}

TEST(FrameSenderTest, FramesWithManyRectanglesGetTheirOwnHeaderArea) {
    // A checkerboard of tiles on 130 × 64 tiles: 4160 rectangles, below 85 %.
    const int width = 130 * 32, height = 64 * 32;
    Harness h(width, height);
    h.sender->start();
    h.sender->submit(frameOf(filledBuffer(width, height, 1), {}, 1));
    h.receiver.nextSettings();
    h.receiver.nextUpdate();

    // Picks out the header entries by their size. A row of a 32-pixel tile is 128 bytes, so pixel
    // entries are not mistaken for 32-byte records. The index counts gather writes: 0 is the
    // settings and 1 the first whole display.
    const auto headerAddresses = [&](std::size_t write) {
        const auto writes = h.recording->writes();
        std::set<const void*> result;
        for (const link::GatherBuffer& entry : writes.at(write)) {
            if (entry.size == link::recordSize) {
                result.insert(entry.data);
            }
        }
        return result;
    };

    // The clean tile between the two keeps them apart; adjacent tiles would merge and give one
    // header less.
    h.sender->submit(frameOf(filledBuffer(width, height, 2), {tile(0, 0), tile(0, 2)}, 2));
    const ReceivedUpdate small = h.receiver.nextUpdate();
    EXPECT_EQ(small.rects.size(), 2u);
    const auto smallHeaders = headerAddresses(2);

    std::vector<DirtyRect> board;
    for (int r = 0; r < 64; ++r) {
        // Even rows start at column 0 and odd rows at column 1, 65 tiles each. No two dirty tiles
        // share an edge, so nothing merges and 64 × 65 = 4160 rectangles remain, half of the 8320
        // tiles.
        for (int c = r % 2; c < 130; c += 2) {
            board.push_back(tile(r, c));
        }
    }
    auto big = filledBuffer(width, height, 3);
    h.sender->submit(frameOf(big, board, 3));
    const ReceivedUpdate many = h.receiver.nextUpdate();
    ASSERT_EQ(many.header.rectCount, 4160u);
    ASSERT_EQ(many.rects.size(), 4160u);
    EXPECT_EQ(many.rects[0].header, WireFormat::decodeUpdateRect(WireFormat::encodeUpdateRect(0, 0, 32, 32)));
    // The last row, 63, is odd, so its last tile is in column 129, the final one of the grid.
    EXPECT_EQ(many.rects[4159].header.x, 129u * 32);
    EXPECT_EQ(many.rects[4159].header.y, 63u * 32);
    expectPixelsOf(many, 3);
    const auto manyHeaders = headerAddresses(3);
    // One update record, then for each rectangle its own record and 32 rows of pixels: 1 + 4160 ×
    // 33 = 137281 entries in one call.
    EXPECT_EQ(h.recording->writes()[3].size(), 1 + 4160u * (1 + 32));

    // A small frame after the big one shows whether the sender goes back to the header area it
    // used before.
    h.sender->submit(frameOf(filledBuffer(width, height, 4), {tile(5, 5), tile(5, 7)}, 4));
    const ReceivedUpdate after = h.receiver.nextUpdate();
    EXPECT_EQ(after.header.frameID, 4u);
    expectPixelsOf(after, 4);
    const auto afterHeaders = headerAddresses(4);

    // Small frames reuse the thread's header area; the big one had an area of its own.
    EXPECT_EQ(afterHeaders, smallHeaders);
    for (const void* address : smallHeaders) {
        EXPECT_EQ(manyHeaders.count(address), 0u);
    }
}

TEST(FrameSenderTest, AcknowledgementsAreCumulative) {
    Harness h(64, 64);
    h.sender->start();
    h.receiver.nextSettings();
    // Reads each update before the next frame is submitted, so no frame is superseded and IDs
    // match the number of calls. The capture time is the current time because the latencies are
    // reckoned from it.
    const auto sendFrame = [&](std::uint64_t expectedID) {
        h.sender->submit(frameOf(filledBuffer(64, 64, 1), {tile(0, 0)}, platform::HostTime::now()));
        ASSERT_EQ(h.receiver.nextUpdate().header.frameID, expectedID);
    };
    for (std::uint64_t id = 1; id <= 7; ++id) {
        sendFrame(id);
    }
    // One acknowledgement settles frames 1 to 7. Frame 7 being settled is what the late second
    // acknowledgement for it tests below.
    h.receiver.write(WireFormat::encodeAck(7, 0));
    h.sync();
    h.stats->snapshot(); // frames 1–7 settled; start a fresh interval
    for (std::uint64_t id = 8; id <= 11; ++id) {
        sendFrame(id);
    }
    // The glass deltas tag the latencies: about 1 s for frame 10 and 2 s for frame 11; frames
    // 7 and 8 would add 5 s and 3 s if they were still counted.
    h.receiver.write(WireFormat::encodeAck(10, 1'000'000));
    // Frames 7 and 8 are settled by now, 8 through the acknowledgement for 10, so these two must
    // add nothing.
    h.receiver.write(WireFormat::encodeAck(7, 5'000'000));
    h.receiver.write(WireFormat::encodeAck(8, 3'000'000));
    h.sync();
    measurement::SenderSnapshot snapshot = h.stats->snapshot();
    // The delta is in microseconds and the latency in milliseconds, so 1,000,000 gives at least
    // 1000. The 500 on top leaves room for the real time between capture and acknowledgement.
    EXPECT_GE(snapshot.latencyMax, 1000);
    EXPECT_LT(snapshot.latencyMax, 1500);
    EXPECT_DOUBLE_EQ(snapshot.latencyP50, snapshot.latencyMax); // exactly one latency

    h.receiver.write(WireFormat::encodeAck(11, 2'000'000));
    h.receiver.write(WireFormat::encodeAck(11, 4'000'000)); // already settled
    h.sync();
    snapshot = h.stats->snapshot();
    // Had the repeated acknowledgement counted, the maximum would be at least 4000.
    EXPECT_GE(snapshot.latencyMax, 2000);
    EXPECT_LT(snapshot.latencyMax, 2500);
    EXPECT_DOUBLE_EQ(snapshot.latencyP50, snapshot.latencyMax);
}

TEST(FrameSenderTest, InflightListKeepsThe256NewestFrames) {
    struct Case {
        int framesSent;
        std::uint64_t acked;
        bool recorded;
    };
    // With 257 frames sent, frame 1 has been pushed out and acknowledging it records no latency,
    // while frame 2 is still listed. With 256 sent, frame 1 is the oldest that is kept.
    const Case cases[] = {{256, 1, true}, {257, 1, false}, {257, 2, true}};
    for (const Case& c : cases) {
        Harness h(64, 64);
        h.sender->start();
        h.receiver.nextSettings();
        for (int i = 0; i < c.framesSent; ++i) {
            h.sender->submit(frameOf(filledBuffer(64, 64, 1), {tile(0, 0)}, platform::HostTime::now()));
            h.receiver.nextUpdate();
        }
        h.receiver.write(WireFormat::encodeAck(c.acked, 0));
        h.sync();
        const measurement::SenderSnapshot snapshot = h.stats->snapshot();
        // The acknowledgement adds no glass delta, so a recorded latency is just the time since
        // capture, which is above zero; with nothing recorded the maximum is 0.
        EXPECT_EQ(snapshot.latencyMax > 0, c.recorded) << c.framesSent << " sent, ack " << c.acked;
    }
}

TEST(FrameSenderTest, ReceiverRecordsReachStatsCallbacksAndTiming) {
    Harness h(64, 64);
    // Timing starts before the sender does, so that the first frame's capture and send are logged
    // too.
    h.sender->timing().start();
    h.sender->start();
    h.receiver.nextSettings();
    h.sender->submit(frameOf(filledBuffer(64, 64, 1), {}, 42));
    h.receiver.nextUpdate();

    const link::SharedSettings fromPeer{true, true, false, 10};
    h.receiver.write(WireFormat::encodeDisplayReport({1500, 2500, 60, 60, 1000, 60, 700}));
    h.receiver.write(WireFormat::encodePaceReport({3, 60, 4000, 1000}));
    const link::FrameTimingMessage timing{1, 123456, 10, 20, 1, true, 5};
    h.receiver.write(WireFormat::encodeFrameTiming(timing));
    // Records the sender does not consume are skipped.
    for (std::uint32_t code : {1u, 2u, 3u, 4u, 9u, 11u, 0u}) {
        // All bytes but the first are zero, and the first selects the type. Not even type 0 may
        // end the connection.
        Record record{};
        record[0] = static_cast<std::uint8_t>(code);
        h.receiver.write(record);
    }
    h.receiver.write(WireFormat::encodeSettings(fromPeer));
    // The settings were written last and records are handled in order, so their callback proves
    // that the reports, the timing and the skipped records have been dealt with.
    ASSERT_TRUE(h.callbacks.waitForSettings(1));
    EXPECT_EQ(h.callbacks.settings.at(0), fromPeer);

    const measurement::SenderSnapshot snapshot = h.stats->snapshot();
    // The reports carry microseconds and the snapshot milliseconds: 1500 becomes 1.5, 2500 becomes
    // 2.5 and 4000 becomes 4.0.
    EXPECT_DOUBLE_EQ(snapshot.displayDelay, 1.5);
    EXPECT_DOUBLE_EQ(snapshot.displayDelayP99, 2.5);
    EXPECT_DOUBLE_EQ(snapshot.displayPacing, 4.0);
    ASSERT_EQ(h.sender->timing().displays().size(), 1u);
    EXPECT_EQ(h.sender->timing().displays()[0], timing);
    ASSERT_EQ(h.sender->timing().captures().size(), 1u);
    EXPECT_EQ(h.sender->timing().captures()[0].captureTime, 42u);
    h.syncSendThread(); // the send record follows the write, which the receiver may read first
    ASSERT_EQ(h.sender->timing().sends().size(), 1u);
    const auto send = h.sender->timing().sends()[0];
    EXPECT_EQ(send.frameID, 1u);
    EXPECT_EQ(send.captureTime, 42u);
    // Pixels alone, 16384 bytes. Unlike the byte count in the statistics, the timing entry leaves
    // out the header records.
    EXPECT_EQ(send.bytes, 64 * 64 * 4);
    EXPECT_EQ(send.rects, 1);
    EXPECT_FLOAT_EQ(send.coverage, 1.0f);
    EXPECT_LE(send.startTime, send.endTime);
    EXPECT_TRUE(h.callbacks.closesSoFar().empty());
}

TEST(FrameSenderTest, TimingRequestGoesBeforeSettingsAndSettingsBeforeFrames) {
    Harness h(128, 128);
    h.sender->start();
    auto blocking = filledBuffer(128, 128, 1);
    // While the send thread is held here, everything below becomes pending at once. It is queued
    // in the opposite order to the one expected, so the result cannot come from the order of the
    // calls.
    blocking->closeGate();
    h.sender->submit(frameOf(blocking, {}, 1));
    ASSERT_TRUE(blocking->waitUntilHeld(20s));
    const link::SharedSettings changed{true, false, false, 0};
    h.sender->submit(frameOf(filledBuffer(128, 128, 2), {tile(1, 1)}, 2));
    h.sender->sendSettings({false, false, false, 30});
    h.sender->sendSettings(changed); // replaces the one not yet sent
    h.sender->requestTiming(WireFormat::timingRequestForSeconds(3));
    blocking->openGate();

    h.receiver.nextSettings();
    EXPECT_EQ(h.receiver.nextUpdate().header.frameID, 1u);
    // Messages must arrive as timing request, settings, frame, after the frame that was already
    // under way.
    const Received request = h.receiver.next();
    ASSERT_TRUE(std::holds_alternative<link::TimingRequestMessage>(request)) << request.index();
    EXPECT_EQ(std::get<link::TimingRequestMessage>(request).durationMillis, 3000u);
    EXPECT_EQ(h.receiver.nextSettings(), changed);
    EXPECT_EQ(h.receiver.nextUpdate().header.captureTime, 2u);
}

TEST(FrameSenderTest, UnusableFramesAreDroppedWithoutAFrameID) {
    // Installed before the sender exists, so that a message logged on its send thread is caught.
    auto capture = platform::CapturingLogSink::install();
    Harness h(128, 96);
    h.sender->start();
    h.receiver.nextSettings();
    // 100 pixels wide where the sender expects 128. This would have been the first, whole update.
    h.sender->submit(frameOf(filledBuffer(100, 96, 1), {tile(0, 0)}, 1));
    auto withheld = filledBuffer(128, 96, 2);
    withheld->withholdBaseAddress(true);
    // Each frame is dropped before the next arrives: the send thread clears the changes first.
    for (int i = 0; i < 200 && !capture->contains(platform::LogCategory::capture, platform::LogLevel::error,
                                                  "Dropping frame of unexpected size 100\u00d796");
         ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // The loop above gives up after about 2 s whether the message came or not, so the result is
    // checked once more.
    EXPECT_TRUE(capture->contains(platform::LogCategory::capture, platform::LogLevel::error,
                                  "Dropping frame of unexpected size 100\u00d796"));
    h.sender->submit(frameOf(withheld, {tile(0, 1)}, 2));
    for (int i = 0; i < 200 && withheld->unlockCount() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // A lock that succeeds without giving an address still has to be undone, or the buffer would
    // stay locked for its owner.
    EXPECT_EQ(withheld->lockCount(), 1);
    EXPECT_EQ(withheld->unlockCount(), 1);

    h.sender->submit(frameOf(filledBuffer(128, 96, 3), {tile(2, 3)}, 3));
    const ReceivedUpdate update = h.receiver.nextUpdate();
    // Neither dropped frame used an ID, so the receiver sees no gap.
    EXPECT_EQ(update.header.frameID, 1u);
    // The dropped frames' changes (the whole display, then tile (0,1)) went with them.
    EXPECT_EQ(update.pixelRects(), (std::vector<link::PixelRect>{{96, 64, 32, 32}}));
    expectPixelsOf(update, 3);
}

TEST(FrameSenderTest, ReadFailureDuringAWriteReportsOnce) {
    // A frame far larger than the socket buffers keeps the send thread inside its write while
    // the receiver stops reading.
    const int width = 3840, height = 2160;
    Harness h(width, height);
    h.sender->start();
    auto frame = filledBuffer(width, height, 1);
    h.sender->submit(frameOf(frame, {}, 1));
    h.receiver.nextSettings();
    // Takes the update record and leaves the pixels, 3840 × 2160 × 4 or about 33 MB, unread. The
    // write cannot finish.
    const Record header = h.receiver.readRecord();
    ASSERT_EQ(WireFormat::typeCode(header), static_cast<std::uint32_t>(link::MessageType::frameUpdate));

    // The receiver closes its sending direction: the ack thread's read ends while the send
    // thread is still writing; closing the stream then fails that write too.
    ASSERT_EQ(::shutdown(h.receiver.stream().nativeHandle(), SHUT_WR), 0);
    ASSERT_TRUE(h.callbacks.waitForClose());
    EXPECT_EQ(h.callbacks.closesSoFar(), (std::vector<std::string>{"Connection closed"}));
    // The unlock is the sign that the send thread has left its failed write and let go of the
    // frame; it must happen once, on the error path as on the normal one.
    for (int i = 0; i < 200 && frame->unlockCount() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(frame->unlockCount(), 1);
    h.sender->stop();
    h.sender.reset();
    // Neither the write's own failure nor the stop and destruction after it may add a second
    // report.
    EXPECT_EQ(h.callbacks.closesSoFar().size(), 1u);
    // The frame was only partly written and must not count as sent.
    EXPECT_EQ(h.stats->snapshot().sentFrames, 0);
}

// A stream on which one failure shows up on both threads in a chosen order: the thread named
// `first` fails with its error while the other is inside its call, and the other then fails
// with its own error.
class TwoFailuresStream : public link::ByteStream {
public:
    enum class Side { reader, writer };
    TwoFailuresStream(Side first, link::TransportError readError, link::TransportError writeError)
        : first_(first)
        , readError_(std::move(readError))
        , writeError_(std::move(writeError)) {}

    const std::string& peerDescription() const override { return peer_; }
    void read(void*, std::ptrdiff_t) override { failInTurn(Side::reader, readError_); }
    void write(std::span<const link::GatherBuffer>) override { failInTurn(Side::writer, writeError_); }
    // Does nothing, so closing cannot cut a waiting call short: each call ends through failInTurn
    // with the error chosen for it.
    void close() override {}

private:
    // Both calls must be under way before the first one fails; the second fails after it.
    void failInTurn(Side side, const link::TransportError& error) {
        std::unique_lock guard(lock_);
        // Never lowered, so the stream serves one read and one write. A third call would make it 3
        // and wait for ever.
        inside_ += 1;
        changed_.notify_all();
        // The side named first passes as soon as both calls are inside; the other also needs
        // firstFailed_, which is set below under the same lock.
        changed_.wait(guard, [&] { return inside_ == 2 && (side == first_ || firstFailed_); });
        if (side == first_) {
            firstFailed_ = true;
            changed_.notify_all();
        }
        throw error;
    }

    const Side first_;
    const link::TransportError readError_;
    const link::TransportError writeError_;
    const std::string peer_ = "scripted";
    std::mutex lock_;
    std::condition_variable changed_;
    int inside_ = 0;
    bool firstFailed_ = false;
};

TEST(FrameSenderTest, TheFirstCauseIsReportedNotTheOtherThreadsConsequence) {
    using Side = TwoFailuresStream::Side;
    using link::TransportError;
    struct Case {
        const char* name;
        Side first;
        TransportError readError;
        TransportError writeError;
        std::string reported;
    };
    // Order alone does not decide. In the first case the reader fails first with a plain end, yet
    // the writer's time-out is reported; in the third the broken pipe comes first, yet the
    // reader's reset is reported. A plain end is reported when neither thread has anything more
    // telling.
    const Case cases[] = {
        {"the reader sees the end, the writer the time-out", Side::reader, TransportError::closed(),
         TransportError::timedOut(), "Connection timed out"},
        {"the writer sees the time-out, the reader the end", Side::writer, TransportError::closed(),
         TransportError::timedOut(), "Connection timed out"},
        {"the writer finds a broken pipe, the reader the reset", Side::writer,
         TransportError::system("read", ECONNRESET), TransportError::system("write", EPIPE),
         "read failed: Connection reset by peer"},
        {"both see the end", Side::reader, TransportError::closed(), TransportError::closed(),
         "Connection closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = std::make_shared<TwoFailuresStream>(c.first, c.readError, c.writeError);
        Callbacks callbacks;
        auto stats = std::make_shared<measurement::SenderStats>();
        // The first record (the settings) puts the send thread into a write.
        FrameSender sender(stream, 64, 64, stats, {}, callbacks.closeHandler(), callbacks.settingsHandler());
        sender.start();
        ASSERT_TRUE(callbacks.waitForClose());
        sender.stop();
        // Compared after stop, so a second report from the slower thread would show up in the
        // list.
        EXPECT_EQ(callbacks.closesSoFar(), (std::vector<std::string>{c.reported}));
    }
}

TEST(FrameSenderTest, ResetConnectionReportsTheSystemError) {
    Harness h(64, 64);
    h.sender->start();
    // The settings record waits unread at the receiver, so closing its socket resets the
    // connection. Only the ack thread is in a system call (the send thread has nothing to do),
    // so it is the one to see the reset.
    pollfd readable{h.receiver.stream().nativeHandle(), POLLIN, 0};
    // Waits until the settings have arrived. Closing a TCP socket with unread data sends a reset;
    // with nothing unread the sender would see an ordinary end instead.
    ASSERT_EQ(::poll(&readable, 1, 20000), 1);
    // The descriptor number is kept alive on /dev/null so that the stream object can still
    // close it later.
    const int devnull = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(devnull, 0);
    // dup2 closes the socket that had this number and puts /dev/null in its place in one step, so
    // no other thread can be given the number in between.
    ASSERT_GE(::dup2(devnull, h.receiver.stream().nativeHandle()), 0);
    ::close(devnull);
    ASSERT_TRUE(h.callbacks.waitForClose());
    EXPECT_EQ(h.callbacks.closesSoFar(), (std::vector<std::string>{"read failed: Connection reset by peer"}));
}

TEST(FrameSenderTest, StopReportsNothingAndEndsBothThreads) {
    Harness h(64, 64);
    h.sender->start();
    h.receiver.nextSettings();
    h.sender->submit(frameOf(filledBuffer(64, 64, 1), {}, 1));
    h.receiver.nextUpdate();
    // The stop has to wake that read and end both threads; if it did not, the test would hang
    // here.
    h.sender->stop(); // the ack thread is blocked in its read right now
    EXPECT_TRUE(h.receiver.seesEnd());

    // From here on each call comes after the stop. They must be accepted without effect, and a
    // second stop and the destructor must return too.
    auto late = filledBuffer(64, 64, 2);
    h.sender->submit(frameOf(late, {tile(0, 0)}, 2));
    h.sender->sendSettings({});
    h.sender->requestTiming({1000});
    h.sender->stop();
    h.sender.reset();
    EXPECT_TRUE(h.callbacks.closesSoFar().empty());
    EXPECT_EQ(late->lockCount(), 0);
    // One reference is the test's own, so the frame was released and not left pending.
    EXPECT_EQ(late.use_count(), 1); // the sender kept nothing of it
}

TEST(FrameSenderTest, DestroyingWithoutStartOrStopIsClean) {
    Harness h(64, 64);
    auto buffer = filledBuffer(64, 64, 1);
    // The sender was never started, so no thread will take this frame; the destructor has to
    // release it.
    h.sender->submit(frameOf(buffer, {}, 1));
    h.sender.reset();
    // The harness still holds references to the client stream, so dropping the sender's one would
    // not end the connection. The destructor must close it explicitly.
    EXPECT_TRUE(h.receiver.seesEnd());
    EXPECT_EQ(buffer.use_count(), 1);
    EXPECT_TRUE(h.callbacks.closesSoFar().empty());
}

TEST(FrameSenderTest, StopFromItsOwnCallbackDoesNotDeadlock) {
    fakes::LoopbackPair pair;
    ScriptedReceiver receiver(pair.server);
    auto stats = std::make_shared<measurement::SenderStats>();
    // The handler needs the address of a sender that is still being constructed. It goes through
    // this pointer, which is set before start, so the threads find it filled in.
    std::atomic<FrameSender*> self{nullptr};
    std::atomic<int> calls{0};
    FrameSender sender(
        pair.client, 64, 64, stats, {}, [&](const platform::Error&) { ++calls; },
        [&](const link::SharedSettings&) {
            ++calls;
            // Runs on the sender's own thread. A stop that waited for that thread to finish would
            // wait for itself.
            self.load()->stop();
        });
    self = &sender;
    sender.start();
    receiver.nextSettings();
    receiver.write(WireFormat::encodeSettings({}));
    EXPECT_TRUE(receiver.seesEnd());
    // A further stop, this time from outside, must also return after the one made in the callback.
    sender.stop();
    EXPECT_EQ(calls.load(), 1); // the settings call; no close report after a stop
}

TEST(FrameSenderTest, ThreadsCarryTheirNames) {
    Harness h(64, 64);
    h.sender->start();
    h.receiver.nextSettings();
    const auto threadNames = [] {
        std::multiset<std::string> names;
        // On Linux each thread of the process has a directory here, and its comm file holds the
        // thread's name. If the directory cannot be opened the set stays empty and the checks
        // below fail.
        if (DIR* tasks = opendir("/proc/self/task")) {
            while (dirent* entry = readdir(tasks)) {
                if (entry->d_name[0] == '.') {
                    continue;
                }
                std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
                std::string name;
                std::getline(comm, name);
                names.insert(name);
            }
            closedir(tasks);
        }
        return names;
    };
    // The ack thread names itself when it first runs, which may come after the first record.
    std::multiset<std::string> names = threadNames();
    // Asks again for up to about 2 s. The set keeps duplicates, so the checks below also catch two
    // threads with the same name.
    for (int i = 0; i < 200 && names.count("Orvane.ack") == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        names = threadNames();
    }
    EXPECT_EQ(names.count("Orvane.send"), 1u);
    EXPECT_EQ(names.count("Orvane.ack"), 1u);
}

TEST(FrameSenderDeathTest, DestroyingFromItsOwnCallbackIsForbidden) {
    // The threadsafe style starts the test program afresh for the child instead of just forking,
    // which would copy a single thread of a process that may have several.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            fakes::LoopbackPair pair;
            ScriptedReceiver receiver(pair.server);
            std::atomic<FrameSender*> self{nullptr};
            std::atomic<bool> done{false};
            auto* sender =
                new FrameSender(pair.client, 64, 64, std::make_shared<measurement::SenderStats>(), {},
                                [&](const platform::Error&) {
                                    // Deletes the sender on the thread that is running this
                                    // handler, which the destructor cannot wait for.
                                    delete self.load();
                                    // Reached if the deletion returned. The loop below then ends,
                                    // the child survives the statement and EXPECT_DEATH fails,
                                    // rather than the test hanging.
                                    done = true;
                                },
                                {});
            self = sender;
            sender->start();
            receiver.nextSettings();
            receiver.stream().close();
            while (!done) {
                std::this_thread::sleep_for(10ms);
            }
        },
        "");
}

} // namespace
} // namespace orvane::sender
