// The frame sender keeps about one frame between itself and the link: over real loopback TCP to
// a peer that stops reading, the frames wait in its pending slot (and supersede one another),
// not in the kernel's send queue.

#include "fakes/FakePixelBuffer.h"
#include "fakes/LoopbackPair.h"
#include "link/RecordIO.h"
#include "link/WireFormat.h"
#include "measurement/SenderStats.h"
#include "sender/FrameSender.h"

#include <chrono>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

namespace orvane::sender {
namespace {

using namespace std::chrono_literals;

int unsentBytes(int fd) {
    int unsent = 0;
    EXPECT_EQ(::ioctl(fd, SIOCOUTQNSD, &unsent), 0);
    return unsent;
}

TEST(UnsentLimit, AStalledLinkHoldsAboutOneFrameAndTheNewestArrivesOnceItMovesAgain) {
    constexpr int width = 512;
    constexpr int height = 512; // 1 MiB a frame
    fakes::LoopbackPair pair;
    auto stats = std::make_shared<measurement::SenderStats>();
    FrameSender sender(pair.client, width, height, stats, link::SharedSettings{}, nullptr, nullptr);
    sender.start();
    auto buffer = std::make_shared<fakes::FakePixelBuffer>(width, height);
    // The peer reads nothing: its receive buffer fills, then the sender's send queue.
    constexpr std::uint64_t frames = 40;
    for (std::uint64_t i = 1; i <= frames; ++i) {
        sender.submit(CapturedFrame{buffer, {{0, 0, width, height}}, i});
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(300ms);
    // What waits unsent: at most the limit and the one frame written after it was reached.
    const std::size_t frameBytes = std::size_t{width} * height * 4 + 64;
    EXPECT_LE(static_cast<std::size_t>(unsentBytes(pair.client->nativeHandle())),
              FrameSender::unsentBeforeChoosing + frameBytes);

    // Reading again brings the newest frame, whatever came between.
    std::vector<std::uint8_t> pixels;
    std::uint64_t lastCapture = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (lastCapture != frames && std::chrono::steady_clock::now() < until) {
        const link::Record record = link::RecordIO::read(*pair.server);
        if (link::WireFormat::typeCode(record) != 3) {
            continue;
        }
        const auto header = link::WireFormat::decodeFrameUpdate(record);
        for (std::uint32_t r = 0; r < header.rectCount; ++r) {
            const auto rect = link::WireFormat::decodeUpdateRect(link::RecordIO::read(*pair.server));
            pixels.resize(rect.payloadLength);
            pair.server->read(pixels.data(), static_cast<std::ptrdiff_t>(pixels.size()));
        }
        lastCapture = header.captureTime;
    }
    EXPECT_EQ(lastCapture, frames);
    EXPECT_GT(stats->snapshot().supersededFrames, 0);
    sender.stop();
}

} // namespace
} // namespace orvane::sender
