#pragma once

// What the live tests of a receiver session in the application's windows share: a real sender
// over loopback TCP, the session's listener on a free loopback port, and the pictures sent.

#include "fakes/FakePixelBuffer.h"
#include "link/SocketAddress.h"
#include "link/TCPListener.h"
#include "measurement/SenderStats.h"
#include "platform/HostTime.h"
#include "platform/TaskCancellation.h"
#include "platform/qt/QtTestSupport.h"
#include "program/ReceiverPipelines.h"
#include "sender/FrameSender.h"
#include "sender/ReceiverConnector.h"
#include "session/ReceiverSession.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace orvane::program::livetest {

using namespace std::chrono_literals;
using Session = session::ReceiverSession;

// Listens on a free loopback port whatever port and interface the session asks for.
class LoopbackListener : public Session::Listener {
public:
    explicit LoopbackListener(Session::Accept accept)
        : listener_(link::TCPListener::create(0, std::nullopt, std::move(accept))) {}
    std::uint16_t port() const { return listener_->port(); }

private:
    std::unique_ptr<link::TCPListener> listener_;
};

class NoAdvertisement : public Session::Advertisement {
public:
    void updateTXT(const link::TXTDictionary&) override {}
};

// The sending side: the hello exchange off the main thread (the session answers it there), then a
// frame sender with one picture.
class LiveSender {
public:
    ~LiveSender() {
        if (sender_) {
            sender_->stop();
        }
    }

    bool connect(std::uint16_t port, int width, int height) {
        std::shared_ptr<link::TCPStream> stream;
        std::atomic<bool> done{false};
        std::string error;
        std::thread connecting([&] {
            try {
                stream = sender::ReceiverConnector::connect(
                             link::SocketAddress::resolve("127.0.0.1", port), 0,
                             sender::ReceiverConnector::hello(static_cast<std::uint32_t>(width),
                                                              static_cast<std::uint32_t>(height)),
                             platform::TaskCancellation::none())
                             .stream;
            } catch (const platform::Error& e) {
                error = e.what();
            }
            done = true;
        });
        const bool answered = orvane::testing::runUntil([&] { return done.load(); }, 30s);
        connecting.join();
        EXPECT_TRUE(answered && stream) << error;
        if (!stream) {
            return false;
        }
        sender_ = std::make_unique<sender::FrameSender>(
            stream, width, height, std::make_shared<measurement::SenderStats>(), link::SharedSettings{},
            [](const platform::Error&) {}, [](const link::SharedSettings&) {});
        sender_->start();
        return true;
    }

    void send(std::shared_ptr<fakes::FakePixelBuffer> picture) {
        sender::CapturedFrame frame;
        frame.dirtyRects = {
            {0, 0, static_cast<double>(picture->width()), static_cast<double>(picture->height())}};
        frame.pixelBuffer = std::move(picture);
        frame.captureTime = platform::HostTime::now();
        sender_->submit(std::move(frame));
    }

private:
    std::unique_ptr<sender::FrameSender> sender_;
};

// Blocks of 80 × 80 pixels, each of its own colour, so that a picture scaled down by 4 still shows
// every block's colour in its middle.
inline std::uint32_t blockColour(int x, int y) {
    const auto bx = static_cast<std::uint32_t>(x / 80);
    const auto by = static_cast<std::uint32_t>(y / 80);
    return ((bx * 15 + 10) << 16) | ((by * 27 + 8) << 8) | (((bx * 7 + by * 11) * 5) & 0xFF);
}

// The blocks with a white line of one pixel along their top and left edges: shown one to one, a
// picture off by a pixel or flipped differs.
inline std::uint32_t gridColour(int x, int y) {
    return x % 80 == 0 || y % 80 == 0 ? 0xFFFFFF : blockColour(x, y);
}

// A BGRA picture of the sender's with these colours.
inline std::shared_ptr<fakes::FakePixelBuffer> paint(int width, int height,
                                                     std::uint32_t (*colour)(int, int)) {
    auto picture = std::make_shared<fakes::FakePixelBuffer>(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t rgb = colour(x, y);
            std::uint8_t* pixel = picture->data() + picture->bytesPerRow() * static_cast<std::size_t>(y) +
                                  static_cast<std::size_t>(x) * 4;
            pixel[0] = static_cast<std::uint8_t>(rgb);
            pixel[1] = static_cast<std::uint8_t>(rgb >> 8);
            pixel[2] = static_cast<std::uint8_t>(rgb >> 16);
            pixel[3] = 0xFF;
        }
    }
    return picture;
}

// The session's platforms for these tests: windowPipelines, a loopback listener whose port goes to
// *port, no advertising (nothing to find it on loopback); the rest the session's own.
inline Session::Platforms livePlatforms(std::uint16_t* port) {
    Session::Platforms platforms;
    platforms.makePipeline = windowPipelines();
    platforms.listen = [port](std::uint16_t, std::optional<std::uint32_t>, Session::Accept accept) {
        auto listener = std::make_unique<LoopbackListener>(std::move(accept));
        *port = listener->port();
        return listener;
    };
    platforms.advertise = [](const std::string&, std::uint16_t, std::uint32_t, const link::TXTDictionary&,
                             std::function<void(const std::string&)>) {
        return std::make_unique<NoAdvertisement>();
    };
    platforms.computerName = "Studio";
    return platforms;
}

} // namespace orvane::program::livetest
