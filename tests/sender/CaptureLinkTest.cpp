/*
 * Checks which frames a CaptureLink passes to its sender, and when, by reading the far end of a
 * loopback connection. A test delivers frames into the link, attaches the sender of a Connection
 * and decodes what that sender writes. The capture time identifies a frame: the number given to
 * frame() is the one expected back from nextUpdate(). Detaching shows up as a closed stream, which
 * endOfStream() turns into an error text.
 */
#include "sender/CaptureLink.h"

#include "fakes/FakePixelBuffer.h"
#include "fakes/LoopbackPair.h"
#include "link/RecordIO.h"
#include "link/TransportError.h"
#include "link/WireFormat.h"
#include "sender/FrameSender.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace orvane::sender {
namespace {

constexpr int width = 64;
constexpr int height = 32;

// One connection's frame sender with the receiving end read by the test.
struct Connection {
    Connection()
        : sender(std::make_shared<FrameSender>(pair.client, width, height,
                                               std::make_shared<measurement::SenderStats>(),
                                               link::SharedSettings{}, nullptr, nullptr)) {
        pair.server->setReadTimeout(20); // never waits forever when a test fails
        sender->start();
    }

    // The next frame update's capture time and rectangle count (the rectangles' pixels skipped).
    struct Update {
        std::uint64_t captureTime;
        std::uint32_t rects;
        bool whole;
    };
    // Reads one whole update, headers and pixels, so that the next call starts at a record again.
    Update nextUpdate() {
        while (true) {
            const link::Record record = link::RecordIO::read(*pair.server);
            if (link::WireFormat::typeCode(record) !=
                static_cast<std::uint32_t>(link::MessageType::frameUpdate)) {
                continue; // the settings the sender starts with
            }
            const link::FrameUpdateHeader header = link::WireFormat::decodeFrameUpdate(record);
            // Stays true only for a single rectangle of 64 × 32 at the origin. Two rectangles that
            // cover the frame between them still count as not whole.
            bool whole = header.rectCount == 1;
            for (std::uint32_t i = 0; i < header.rectCount; ++i) {
                const link::UpdateRectHeader rect =
                    link::WireFormat::decodeUpdateRect(link::RecordIO::read(*pair.server));
                whole = whole && rect.x == 0 && rect.y == 0 && rect.width == width && rect.height == height;
                // The pixels follow the rectangle's record as plain bytes. They have to be drained
                // even though no test looks at them, or the next record read would start in the
                // middle of them.
                std::vector<std::uint8_t> pixels(rect.payloadLength);
                pair.server->read(pixels.data(), static_cast<std::ptrdiff_t>(pixels.size()));
            }
            return {header.captureTime, header.rectCount, whole};
        }
    }
    // The text of the error that ends reading, once the sender has closed the stream.
    std::string endOfStream() {
        // Only an exception leaves this loop, and updates still in the stream are thrown away on
        // the way. Callers compare the text, so a read that fails for another reason fails the
        // test too.
        try {
            while (true) {
                link::RecordIO::read(*pair.server);
            }
        } catch (const platform::Error& error) {
            return error.what();
        }
    }

    // Must stay above sender: members are initialised in declaration order, and the sender is
    // built from pair.client.
    fakes::LoopbackPair pair;
    std::shared_ptr<FrameSender> sender;
};

// The default dirty rectangle covers 8 × 8 of the 64 × 32 pixels, so a whole first update cannot
// come from the reported rectangles alone.
CapturedFrame frame(std::uint64_t captureTime, std::vector<DirtyRect> dirty = {{4, 4, 8, 8}}) {
    auto pixels = std::make_shared<fakes::FakePixelBuffer>(width, height);
    pixels->fill(static_cast<std::uint32_t>(captureTime));
    return CapturedFrame{pixels, std::move(dirty), captureTime};
}

TEST(CaptureLinkTest, ANewSenderGetsTheNewestFrameAtOnceAndWhole) {
    CaptureLink link;
    link.deliver(frame(100));
    link.deliver(frame(200));
    Connection connection;
    link.setSender(connection.sender);
    const auto first = connection.nextUpdate();
    EXPECT_EQ(first.captureTime, 200u);
    EXPECT_TRUE(first.whole);
    link.deliver(frame(300));
    EXPECT_EQ(connection.nextUpdate().captureTime, 300u);
    EXPECT_EQ(link.sender(), connection.sender);
}

TEST(CaptureLinkTest, WithoutAKeptFrameANewSenderWaitsForTheNextOne) {
    // Both ways of having nothing kept must look the same to a new sender: no delivery yet, and a
    // delivery of 100 that was forgotten.
    for (const bool forget : {false, true}) {
        SCOPED_TRACE(forget ? "frame forgotten" : "no frame yet");
        CaptureLink link;
        if (forget) {
            link.deliver(frame(100));
            link.forgetLatest();
        }
        Connection connection;
        link.setSender(connection.sender);
        link.deliver(frame(400));
        EXPECT_EQ(connection.nextUpdate().captureTime, 400u) << "nothing went out before the new frame";
    }
}

TEST(CaptureLinkTest, ReplacingOrDetachingStopsTheOldSenderButAttachingItAgainDoesNot) {
    CaptureLink link;
    link.deliver(frame(100));
    Connection old;
    link.setSender(old.sender);
    EXPECT_EQ(old.nextUpdate().captureTime, 100u);
    link.setSender(old.sender); // the same sender again: still running (it may get 100 again)
    link.deliver(frame(200));
    std::uint64_t time = old.nextUpdate().captureTime;
    // One repeat of 100 is allowed after attaching again; a second one would fail the check below.
    if (time == 100) {
        time = old.nextUpdate().captureTime;
    }
    EXPECT_EQ(time, 200u);

    Connection replacement;
    link.setSender(replacement.sender);
    EXPECT_EQ(old.endOfStream(), "Connection closed");
    // Nothing was delivered since 200, so this update can only come from the frame the link kept.
    EXPECT_EQ(replacement.nextUpdate().captureTime, 200u);

    link.setSender(nullptr);
    EXPECT_EQ(link.sender(), nullptr);
    EXPECT_EQ(replacement.endOfStream(), "Connection closed");
    link.deliver(frame(300)); // nobody to pass it to; kept for the next sender
    Connection next;
    link.setSender(next.sender);
    EXPECT_EQ(next.nextUpdate().captureTime, 300u);
}

} // namespace
} // namespace orvane::sender
