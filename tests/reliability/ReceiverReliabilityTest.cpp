// orvane-link receive, with each sink, against scripted hostile and broken senders: every bad
// stream ends its own connection with the reason, and never holds up the next sender.

#include "HostilePeer.h"
#include "RawRecord.h"
#include "ReceiverProcess.h"
#include "fakes/Eventually.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace orvane::reliability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t width = 64;
constexpr std::uint32_t height = 48;
constexpr std::size_t fullPayload = std::size_t{width} * height * 4;
constexpr std::uint32_t smoothMotionFlag = 2;

// How long a new sender may wait for its hello reply, whatever the last one did.
constexpr auto servedWithin = 1s;
// Generous bounds for what only has to happen, not happen fast.
constexpr auto eventuallyWithin = 10s;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// How a scripted connection ends: the receiver ends it on its own, or the peer finishes
// sending (an orderly end) or resets it after its script.
enum class Ending { receiverCloses, peerFinishes, peerResets };

struct WireCase {
    const char* name;
    std::function<void(HostilePeer&)> script;
    Ending ending;
    std::string reason;
};

void hello(HostilePeer& peer, std::uint32_t w = width, std::uint32_t h = height) {
    peer.send(RawRecord::hello(w, h));
}

// One frame whose only rectangle covers the top-left 8 × 8 pixels.
void smallFrame(HostilePeer& peer, std::uint64_t frameID, std::uint64_t captureTime) {
    peer.send(RawRecord::frameUpdate(1, frameID, captureTime));
    peer.send(RawRecord::updateRect(0, 0, 8, 8));
    peer.sendPayload(8 * 8 * 4);
}

std::vector<WireCase> wireCases() {
    const std::string unsupported = "Unsupported pixel format";
    const std::string outside = "Update rectangle outside the display";
    const std::string mismatch = "Update payload size does not match its rectangle";
    const std::string closed = "Connection closed";
    const auto afterHello = [](std::function<void(HostilePeer&)> rest) {
        return [rest](HostilePeer& peer) {
            hello(peer);
            rest(peer);
        };
    };
    const auto oneRect = [afterHello](RawRecord rect, std::size_t payload) {
        return afterHello([rect, payload](HostilePeer& peer) {
            peer.send(RawRecord::frameUpdate(1, 1, 1000));
            peer.send(rect);
            peer.sendPayload(payload);
        });
    };
    const auto record = [afterHello](RawRecord r) {
        return afterHello([r](HostilePeer& peer) { peer.send(r); });
    };
    const std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
    return {
        // The hello and its checks, in their order.
        {"first record a frame update", [](HostilePeer& p) { p.send(RawRecord::frameUpdate(0, 1, 1)); },
         Ending::receiverCloses, "Unexpected message type 3"},
        {"bad magic and a bad version",
         [](HostilePeer& p) { p.send(RawRecord::hello(width, height).text(4, "HTTP").u32(8, 9)); },
         Ending::receiverCloses, "The peer is not Orvane"},
        {"protocol version 3", [](HostilePeer& p) { p.send(RawRecord::hello(width, height).u32(8, 3)); },
         Ending::receiverCloses,
         "The other computer runs an incompatible Orvane (protocol 3, this computer 2)"},
        {"the largest version", [](HostilePeer& p) { p.send(RawRecord::hello(width, height).u32(8, ~0u)); },
         Ending::receiverCloses,
         "The other computer runs an incompatible Orvane (protocol 4294967295, this computer 2)"},
        {"pixel format RGBA",
         [](HostilePeer& p) { p.send(RawRecord::hello(width, height).u32(20, 0x52474241)); },
         Ending::receiverCloses, unsupported},
        {"colour space 2", [](HostilePeer& p) { p.send(RawRecord::hello(width, height).u32(24, 2)); },
         Ending::receiverCloses, unsupported},
        {"width 0", [](HostilePeer& p) { hello(p, 0, height); }, Ending::receiverCloses, unsupported},
        {"height 16385", [](HostilePeer& p) { hello(p, width, 16385); }, Ending::receiverCloses, unsupported},
        {"width 2^32 - 1", [](HostilePeer& p) { hello(p, ~0u, height); }, Ending::receiverCloses,
         unsupported},
        {"nothing at all", [](HostilePeer&) {}, Ending::peerFinishes, closed},
        {"a hello cut after 16 bytes",
         [](HostilePeer& p) { p.send(RawRecord::hello(width, height).bytes().data(), 16); },
         Ending::peerFinishes, closed},
        {"a reset after the hello exchange",
         [](HostilePeer& p) {
             hello(p);
             p.readRecord(eventuallyWithin);
         },
         Ending::peerResets, "read failed: Connection reset by peer"},

        // Records a sender never writes, between frame updates.
        {"an acknowledgement", record(RawRecord(5)), Ending::receiverCloses, "Unexpected message type 5"},
        {"a hello reply", record(RawRecord(2)), Ending::receiverCloses, "Unexpected message type 2"},
        {"a second hello", record(RawRecord::hello(width, height)), Ending::receiverCloses,
         "Unexpected message type 1"},
        {"a rectangle outside a frame", record(RawRecord::updateRect(0, 0, 1, 1)), Ending::receiverCloses,
         "Unexpected message type 4"},
        {"unknown codes skipped, then a frame timing", afterHello([](HostilePeer& p) {
             for (std::uint32_t code : {0u, 11u, 0xFFFFFFFFu}) {
                 p.send(RawRecord(code).u64(8, ~0ull).u64(16, ~0ull));
             }
             p.send(RawRecord(10));
         }),
         Ending::receiverCloses, "Unexpected message type 10"},

        // Rectangles, with the arithmetic of their checks at its edges.
        {"one pixel past the right edge", oneRect(RawRecord::updateRect(1, 0, width, height), 0),
         Ending::receiverCloses, outside},
        {"width 0", oneRect(RawRecord::updateRect(0, 0, 0, height), 0), Ending::receiverCloses, outside},
        {"x + width wraps", oneRect(RawRecord::updateRect(~0u, 0, 2, 1), 0), Ending::receiverCloses, outside},
        {"y + height wraps", oneRect(RawRecord::updateRect(0, 0xFFFFFFF0u, 1, 0x20), 0),
         Ending::receiverCloses, outside},
        {"height 2^32 - 1", oneRect(RawRecord::updateRect(0, 0, 1, ~0u), 0), Ending::receiverCloses, outside},
        {"format 1", oneRect(RawRecord::updateRect(0, 0, 8, 8).u32(20, 1), 0), Ending::receiverCloses,
         unsupported},
        {"payload one byte short", oneRect(RawRecord::updateRect(0, 0, 8, 8).u32(24, 255), 0),
         Ending::receiverCloses, mismatch},
        {"payload length 2^32 - 1", oneRect(RawRecord::updateRect(0, 0, 8, 8).u32(24, ~0u), 0),
         Ending::receiverCloses, mismatch},
        {"one rectangle more than a full display", afterHello([](HostilePeer& p) {
             p.send(RawRecord::frameUpdate(2, 1, 1000));
             p.send(RawRecord::updateRect(0, 0, width, height));
             p.sendPayload(fullPayload);
             p.send(RawRecord::updateRect(0, 0, 1, 1));
         }),
         Ending::receiverCloses, "Frame payload exceeds one full display"},
        {"a frame update where a rectangle belongs", afterHello([](HostilePeer& p) {
             p.send(RawRecord::frameUpdate(2, 1, 1000));
             p.send(RawRecord::updateRect(0, 0, 8, 8));
             p.sendPayload(256);
             p.send(RawRecord::frameUpdate(0, 2, 1000));
         }),
         Ending::receiverCloses, "Unexpected message type 3"},

        // Streams that are valid as far as they go, with values at their limits; the sender ends them.
        {"2^32 - 1 rectangles announced",
         afterHello([](HostilePeer& p) { p.send(RawRecord::frameUpdate(~0u, 1, 1000)); }),
         Ending::peerFinishes, closed},
        {"a payload cut short", oneRect(RawRecord::updateRect(0, 0, width, height), 5000),
         Ending::peerFinishes, closed},
        {"frame IDs and capture times at their limits", afterHello([u64max](HostilePeer& p) {
             smallFrame(p, u64max, u64max);
             smallFrame(p, 0, 0);
             smallFrame(p, 1ull << 63, 1ull << 63);
             smallFrame(p, 1, 1);
         }),
         Ending::peerFinishes, closed},
        {"a timing request of 2^32 - 1 ms, then frames", afterHello([](HostilePeer& p) {
             p.send(RawRecord::timingRequest(~0u));
             smallFrame(p, 1, 1000);
             smallFrame(p, 2, 2000);
         }),
         Ending::peerFinishes, closed},
        {"settings with every bit and the largest floor", afterHello([](HostilePeer& p) {
             p.send(RawRecord::settings(~0u, ~0u));
             smallFrame(p, 1, 1000);
         }),
         Ending::peerFinishes, closed},
        {"5000 one-pixel rectangles",
         [](HostilePeer& p) {
             hello(p, 128, 64);
             p.send(RawRecord::frameUpdate(5000, 1, 1000));
             for (std::uint32_t i = 0; i < 5000; ++i) {
                 p.send(RawRecord::updateRect(i % 128, (i / 128) % 64, 1, 1));
                 p.sendPayload(4);
             }
         },
         Ending::peerFinishes, closed},
    };
}

class ReceiverUnderAttack : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "gl") {
            // Mesa keeps small allocations for the life of the receiving process.
            const char* asan = std::getenv("ASAN_OPTIONS");
            ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(),
                     1);
        }
        receiver_ = std::make_unique<ReceiverProcess>(GetParam());
        ASSERT_FALSE(receiver_->address().empty()) << receiver_->errors();
    }

    // A well-behaved sender right after: its hello is answered within a second. It then
    // finishes, and its connection is ended, so that the next case starts from an idle receiver.
    void expectNextSenderServed(const std::string& after) {
        HostilePeer next(receiver_->address());
        ASSERT_TRUE(next.connected()) << after;
        const auto start = Clock::now();
        hello(next);
        const auto reply = next.readRecord(eventuallyWithin);
        const auto waited = Clock::now() - start;
        ASSERT_TRUE(reply) << "no hello reply after " << after;
        EXPECT_EQ(reply->u32At(0), 2u) << after;
        EXPECT_LT(waited, servedWithin)
            << "the hello reply after " << after << " took " << seconds(waited) << " s";
        next.finishSending();
        EXPECT_TRUE(next.closedByReceiver(eventuallyWithin)) << after;
        EXPECT_TRUE(receiver_->noted(ReceiverProcess::endOf(next.description()) + "Connection closed\n"))
            << after << ": " << receiver_->errors();
    }

    // Runs the case and checks how its connection ended.
    void expectEndedWithReason(const WireCase& c) {
        HostilePeer peer(receiver_->address());
        ASSERT_TRUE(peer.connected()) << c.name;
        c.script(peer);
        if (c.ending == Ending::peerFinishes) {
            peer.finishSending();
        }
        const std::string peerName = peer.description();
        if (c.ending == Ending::peerResets) {
            peer.reset();
        } else {
            EXPECT_TRUE(peer.closedByReceiver(eventuallyWithin)) << c.name << ": the connection stayed open";
        }
        EXPECT_TRUE(receiver_->noted(ReceiverProcess::endOf(peerName) + c.reason + "\n"))
            << c.name << ": expected \"" << c.reason << "\"; the receiver said:\n"
            << receiver_->errors();
    }

    std::unique_ptr<ReceiverProcess> receiver_;
};

TEST_P(ReceiverUnderAttack, EveryBrokenStreamEndsItsConnectionWithItsReason) {
    for (const WireCase& c : wireCases()) {
        SCOPED_TRACE(c.name);
        expectEndedWithReason(c);
        expectNextSenderServed(c.name);
    }
    EXPECT_EQ(receiver_->terminate(eventuallyWithin), 0) << receiver_->errors();
}

// With Smooth Motion on, a capture time far from the others is drawn at once (as late) and
// acknowledged, and so are the frames after it; nothing waits for it, neither the next sender
// nor the end of the receiver. The sender's clock runs behind the receiver's here, so that an
// absurd time also becomes the smallest transit the pacer has seen.
// Against the OpenGL sink this is the regression case of the renderer's hang on such a time
// (a presentation deadline computed from it overflowed and its wait spun); it passes once the
// renderer's and the pacer's arithmetic saturates.
TEST_P(ReceiverUnderAttack, AnAbsurdCaptureTimeIsDrawnAtOnceAndHoldsUpNothing) {
    struct Jump {
        const char* name;
        std::int64_t jump; // added (wrapping) to the absurd frame's capture time
    };
    const Jump jumps[] = {
        {"2^63 ns ahead", std::numeric_limits<std::int64_t>::min()},
        {"68 000 s ahead", 68'000'000'000'000LL},
        {"68 000 s back", -68'000'000'000'000LL},
        {"2^63 - 1 ns ahead", std::numeric_limits<std::int64_t>::max()},
    };
    const std::uint64_t base = 1'000'000'000ULL; // the sender's clock: 1 s
    for (const Jump& jump : jumps) {
        SCOPED_TRACE(jump.name);
        if (!receiver_) {
            receiver_ = std::make_unique<ReceiverProcess>(GetParam());
            ASSERT_FALSE(receiver_->address().empty()) << receiver_->errors();
        }
        {
            HostilePeer peer(receiver_->address());
            ASSERT_TRUE(peer.connected());
            hello(peer);
            ASSERT_TRUE(peer.readRecordOfType(2, eventuallyWithin));
            peer.send(RawRecord::settings(smoothMotionFlag, 20));
            // Frames 60 a second in real time, so that Smooth Motion is on and has measured.
            const auto start = Clock::now();
            std::uint64_t frameID = 1;
            const auto sendAt = [&](std::uint64_t id, std::uint64_t captureTime) {
                std::this_thread::sleep_until(start + std::chrono::nanoseconds(id * 16'666'667));
                smallFrame(peer, id, captureTime);
            };
            const auto now = [&] {
                return base + static_cast<std::uint64_t>(
                                  std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)
                                      .count());
            };
            for (; frameID <= 20; ++frameID) {
                sendAt(frameID, now());
            }
            sendAt(frameID, now() + static_cast<std::uint64_t>(jump.jump));
            for (++frameID; frameID <= 26; ++frameID) {
                sendAt(frameID, now());
            }
            const std::uint64_t last = frameID - 1;
            std::uint64_t acknowledged = 0;
            const auto deadline = Clock::now() + eventuallyWithin;
            while (acknowledged < last && Clock::now() < deadline) {
                if (const auto ack = peer.readRecordOfType(5, 500ms)) {
                    acknowledged =
                        std::max(acknowledged, ack->u32At(8) | std::uint64_t{ack->u32At(12)} << 32);
                }
            }
            EXPECT_EQ(acknowledged, last) << "the frames from the absurd one on were not all presented";
            peer.finishSending();
            EXPECT_TRUE(peer.closedByReceiver(eventuallyWithin));
            EXPECT_TRUE(receiver_->noted(ReceiverProcess::endOf(peer.description()) + "Connection closed\n"))
                << receiver_->errors();
        }
        expectNextSenderServed(jump.name);
        EXPECT_EQ(receiver_->terminate(eventuallyWithin), 0) << "SIGTERM did not end the receiver";
        receiver_.reset();
        if (HasFailure()) {
            return; // a hung receiver would only repeat the same waits
        }
    }
}

// A hello of the largest display is answered at once, and before any payload arrives the
// receiver holds no more than one picture of that size (its display surface) beside what it
// held before.
TEST_P(ReceiverUnderAttack, TheLargestHelloIsAnsweredAtOnceWithoutItsFramesInMemory) {
    constexpr std::uint64_t onePicture = 16384ULL * 16384 * 4;
    constexpr std::uint64_t slack = 64ULL << 20;
    expectNextSenderServed("the start"); // whatever the sink sets up once is in place
    receiver_->resetPeak();
    const std::uint64_t before = receiver_->residentBytes();

    HostilePeer peer(receiver_->address());
    ASSERT_TRUE(peer.connected());
    const auto start = Clock::now();
    hello(peer, 16384, 16384);
    const auto reply = peer.readRecord(60s);
    const auto waited = Clock::now() - start;
    ASSERT_TRUE(reply) << receiver_->errors();
    EXPECT_EQ(reply->u32At(0), 2u);
    EXPECT_LT(waited, servedWithin) << "the reply took " << seconds(waited) << " s";
    EXPECT_TRUE(receiver_->noted("sender " + peer.description() + " connected, 16384x16384"));
    const std::uint64_t peak = receiver_->peakResidentBytes();
    EXPECT_LE(peak, before + onePicture + slack)
        << "peak " << (peak >> 20) << " MiB, " << (before >> 20) << " MiB before the hello";
    peer.finishSending();
    EXPECT_TRUE(peer.closedByReceiver(eventuallyWithin));
}

// A second sender with the largest hello, while the first one's is still being set up,
// replaces it without waiting for it.
TEST_P(ReceiverUnderAttack, ASecondLargestHelloReplacesTheFirstWithoutWaitingForIt) {
    HostilePeer first(receiver_->address());
    ASSERT_TRUE(first.connected());
    hello(first, 16384, 16384);
    // Either the first hello is answered by now, or its display is still being set up.
    first.readRecord(300ms);
    HostilePeer second(receiver_->address());
    ASSERT_TRUE(second.connected());
    const auto start = Clock::now();
    hello(second, 16384, 16384);
    const auto reply = second.readRecord(60s);
    const auto waited = Clock::now() - start;
    ASSERT_TRUE(reply) << receiver_->errors();
    EXPECT_LT(waited, servedWithin) << "the second reply took " << seconds(waited) << " s";
    EXPECT_TRUE(first.closedByReceiver(eventuallyWithin));
    EXPECT_TRUE(receiver_->noted("sender " + first.description() + " replaced by " + second.description()));
}

// Bad connections, one after another, leave no descriptor and no thread behind.
TEST_P(ReceiverUnderAttack, TwoHundredBadConnectionsLeaveNoDescriptorOrThreadBehind) {
    const std::vector<WireCase> all = wireCases();
    std::vector<const WireCase*> cheap;
    for (const WireCase& c : all) {
        if (c.ending != Ending::peerResets && std::string(c.name).find("5000") == std::string::npos) {
            cheap.push_back(&c);
        }
    }
    // Everything the receiver makes once (a sink's shared state, its threads) exists after
    // one of each kind of connection.
    for (const WireCase* c : cheap) {
        expectEndedWithReason(*c);
    }
    expectNextSenderServed("the warm-up");
    const auto settled = [this](int& fds, int& threads) {
        // Sampled until two looks 200 ms apart agree.
        fds = receiver_->descriptors();
        threads = receiver_->threads();
        return fakes::eventually(
            [&] {
                std::this_thread::sleep_for(200ms);
                const int nowFds = receiver_->descriptors();
                const int nowThreads = receiver_->threads();
                const bool same = nowFds == fds && nowThreads == threads;
                fds = nowFds;
                threads = nowThreads;
                return same;
            },
            eventuallyWithin);
    };
    int fds = 0;
    int threads = 0;
    ASSERT_TRUE(settled(fds, threads));

    for (int i = 0; i < 200; ++i) {
        const WireCase& c = *cheap[static_cast<std::size_t>(i) % cheap.size()];
        HostilePeer peer(receiver_->address());
        ASSERT_TRUE(peer.connected()) << "connection " << i;
        c.script(peer);
        if (c.ending == Ending::peerFinishes) {
            peer.finishSending();
        }
        ASSERT_TRUE(peer.closedByReceiver(eventuallyWithin)) << "connection " << i << ", " << c.name;
    }
    EXPECT_TRUE(fakes::eventually(
        [&] { return receiver_->descriptors() == fds && receiver_->threads() == threads; }, eventuallyWithin))
        << "descriptors " << fds << " -> " << receiver_->descriptors() << ", threads " << threads << " -> "
        << receiver_->threads();
    expectNextSenderServed("200 bad connections");
}

std::vector<const char*> sinks() {
    std::vector<const char*> names{"memory"};
#if ORVANE_HAVE_GL_SINK
    names.push_back("gl");
#endif
    return names;
}

INSTANTIATE_TEST_SUITE_P(Sinks, ReceiverUnderAttack, ::testing::ValuesIn(sinks()),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
} // namespace orvane::reliability
