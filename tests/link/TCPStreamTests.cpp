#include "ProcessResources.h"
#include "ThrownText.h"
#include "fakes/LoopbackPair.h"
#include "link/GatherWrite.h"
#include "link/RecordIO.h"
#include "link/SocketAddress.h"
#include "link/TCPListener.h"
#include "link/TCPStream.h"
#include "link/TransportError.h"
#include "link/WireFormat.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::link {
namespace {

using Clock = std::chrono::steady_clock;

using testing::transportErrorOf;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeBytes(TCPStream& stream, const void* data, std::size_t size) {
    GatherBuffer buffer{data, size};
    stream.write(std::span<const GatherBuffer>(&buffer, 1));
}

int intOption(int fd, int level, int option) {
    // Stays -1 if the call fails, which none of the expected values equals.
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, option, &value, &length), 0);
    return value;
}

// A raw socket bound to a loopback port without listening: connecting to it is refused, and the
// port cannot be handed to anyone else while the socket lives.
class RefusingPort {
public:
    explicit RefusingPort(int family) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        SocketAddress address =
            family == AF_INET ? SocketAddress::ipv4Loopback(0) : SocketAddress::ipv6Loopback(0);
        EXPECT_EQ(::bind(fd_, address.sockaddrPointer(), address.length()), 0) << std::strerror(errno);
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
        // The socket was bound to port 0, so the address the tests connect to is the one read back
        // from the kernel.
        address_ = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&bound), length);
    }
    ~RefusingPort() { ::close(fd_); }
    const SocketAddress& address() const { return address_; }

private:
    int fd_ = -1;
    SocketAddress address_;
};

// --- Reading exactly ------------------------------------------------------------------------------

TEST(TCPStreamRead, RecordInTwoSegmentsArrivesWhole) {
    fakes::LoopbackPair pair;
    Record sent = WireFormat::encodeFrameUpdate(2, 77, 123456789);
    std::thread peer([&] {
        writeBytes(*pair.server, sent.data(), 10);
        // The pause lets the first 10 bytes arrive alone, so the read gets less than the 32 it
        // wants and has to go on for the other 22.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeBytes(*pair.server, sent.data() + 10, 22);
    });
    Record received{};
    pair.client->read(received.data(), 32);
    peer.join();
    EXPECT_EQ(received, sent);
}

TEST(TCPStreamRead, PeerClosingMidRecordIsConnectionClosed) {
    // Nothing at all, part of a record and all but its last byte: each must end in the same error,
    // never in a short record.
    for (std::size_t sentBytes : {0u, 10u, 31u}) {
        fakes::LoopbackPair pair;
        Record sent = WireFormat::encodeHelloReply();
        if (sentBytes > 0) {
            writeBytes(*pair.server, sent.data(), sentBytes);
        }
        pair.server->close();
        EXPECT_EQ(transportErrorOf([&] { RecordIO::read(*pair.client); }), "Connection closed")
            << sentBytes << " bytes before the close";
    }
}

TEST(TCPStreamRead, ZeroOrNegativeCountReturnsAtOnce) {
    fakes::LoopbackPair pair;
    char byte = 0x5a;
    // Nothing was sent, so a read that touched the socket would block here; the unchanged byte
    // shows that the buffer was left alone too.
    pair.client->read(&byte, 0);
    pair.client->read(&byte, -1);
    EXPECT_EQ(byte, 0x5a);
}

TEST(TCPStreamRead, SilentPeerTimesOutAfterThreeSeconds) {
    fakes::LoopbackPair pair;
    pair.client->setReadTimeout(3.0);
    auto start = Clock::now();
    EXPECT_EQ(transportErrorOf([&] { RecordIO::read(*pair.client); }), "Connection timed out");
    double elapsed = secondsSince(start);
    // The lower bound leaves 0.1 seconds for timer rounding; the upper one allows for a busy
    // machine.
    EXPECT_GE(elapsed, 2.9);
    EXPECT_LT(elapsed, 4.5);
}

TEST(TCPStreamRead, ReadTimeoutArmsWholeSecondsAndMicroseconds) {
    struct Case {
        // Zero, a negative value and no value all come out as 0 and 0, which SO_RCVTIMEO takes as
        // waiting without limit; 0.25 becomes 0 seconds and 250000 microseconds.
        std::optional<double> seconds;
        long expectedSeconds;
        long expectedMicros;
    };
    fakes::LoopbackPair pair;
    for (const Case& c : {Case{3.0, 3, 0}, Case{0.25, 0, 250000}, Case{1.5, 1, 500000}, Case{0.0, 0, 0},
                          Case{std::nullopt, 0, 0}, Case{-2.0, 0, 0}}) {
        pair.client->setReadTimeout(2.0); // something to disarm
        pair.client->setReadTimeout(c.seconds);
        timeval value{};
        socklen_t length = sizeof value;
        ASSERT_EQ(getsockopt(pair.client->nativeHandle(), SOL_SOCKET, SO_RCVTIMEO, &value, &length), 0);
        EXPECT_EQ(value.tv_sec, c.expectedSeconds) << c.seconds.value_or(-99);
        // The kernel keeps the value in its own ticks; allow its rounding.
        EXPECT_NEAR(static_cast<double>(value.tv_usec), static_cast<double>(c.expectedMicros), 5000)
            << c.seconds.value_or(-99);
    }
}

TEST(TCPStreamRead, DisarmedTimeoutWaitsForTheData) {
    fakes::LoopbackPair pair;
    pair.client->setReadTimeout(0.2);
    pair.client->setReadTimeout(std::nullopt);
    Record sent = WireFormat::encodeAck(5, 6);
    std::thread peer([&] {
        // Twice the 0.2 seconds set at first, so a timeout that was still armed would fail the
        // read before the record comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        RecordIO::write(*pair.server, sent);
    });
    EXPECT_EQ(RecordIO::read(*pair.client), sent);
    peer.join();
}

// A deadline is one moment for every read until it is cleared: bytes that trickle in do not
// stretch it, and a second read gets only what is left of it. The socket's own time-out is what
// ends a wait, so this runs on real time; what each case checks cannot come out the same with a
// time-out per read, however slowly the machine runs.
TEST(TCPStreamRead, ADeadlineHoldsHoweverTheBytesArrive) {
    struct Case {
        const char* name;
        double timeout;   // s
        int firstAfter;   // ms until the first record arrives whole, or -1 for none
        int trickleEvery; // ms between single bytes of a second record, or 0 for none
    };
    const Case cases[] = {
        // With a time-out per read every receive gets a byte, and the read fails only once
        // the bytes stop, 9.3 s on.
        {"a byte every 300 ms", 1.0, -1, 300},
        // With a time-out per read the second read gets all of it again, so it fails no earlier
        // than that long after the first one returned.
        {"a second read after the first took half the time", 2.0, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::LoopbackPair pair;
        std::atomic<bool> done{false};
        std::atomic<bool> trickleEnded{false};
        const Record sent = WireFormat::encodeHelloReply();
        std::thread peer([&] {
            if (c.firstAfter >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.firstAfter));
                RecordIO::write(*pair.server, sent);
            }
            for (std::size_t i = 0; c.trickleEvery > 0 && i + 1 < sent.size() && !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.trickleEvery));
                writeBytes(*pair.server, sent.data() + i, 1);
            }
            trickleEnded = true;
        });
        const auto start = Clock::now();
        pair.client->setReadDeadline(c.timeout);
        double firstDone = 0;
        if (c.firstAfter >= 0) {
            EXPECT_EQ(RecordIO::read(*pair.client), sent);
            firstDone = secondsSince(start);
        }
        EXPECT_EQ(transportErrorOf([&] { RecordIO::read(*pair.client); }), "Connection timed out");
        const double elapsed = secondsSince(start);
        if (c.trickleEvery > 0) {
            EXPECT_FALSE(trickleEnded) << "the read failed only once the bytes stopped";
        }
        done = true;
        peer.join();
        EXPECT_GE(elapsed, c.timeout - 0.1); // never before the deadline
        if (c.firstAfter >= 0) {
            EXPECT_LT(elapsed, firstDone + c.timeout) << "the second read had a time-out of its own";
        }
    }
}

TEST(TCPStreamRead, AClearedDeadlineLeavesThePlainTimeOut) {
    fakes::LoopbackPair pair;
    const Record sent = WireFormat::encodeAck(5, 6);
    // A read under the deadline sets the socket's time-out; clearing must undo that.
    pair.client->setReadTimeout(5.0);
    pair.client->setReadDeadline(0.3);
    RecordIO::write(*pair.server, sent);
    EXPECT_EQ(RecordIO::read(*pair.client), sent);
    pair.client->setReadDeadline(std::nullopt);
    timeval value{};
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(pair.client->nativeHandle(), SOL_SOCKET, SO_RCVTIMEO, &value, &length), 0);
    EXPECT_EQ(value.tv_sec, 5);
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        RecordIO::write(*pair.server, sent);
    });
    EXPECT_EQ(RecordIO::read(*pair.client), sent);
    peer.join();
}

// --- Closing ------------------------------------------------------------------------------------

TEST(TCPStreamClose, FromAnotherThreadUnblocksARead) {
    fakes::LoopbackPair pair;
    std::string error;
    // Tells only that the thread is running, not that it is inside the read, hence the extra pause
    // before the close.
    std::atomic<bool> reading = false;
    std::thread reader([&] {
        reading = true;
        error = transportErrorOf([&] { RecordIO::read(*pair.client); });
    });
    while (!reading) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let it block in the read
    auto start = Clock::now();
    pair.client->close();
    reader.join();
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_EQ(error, "Connection closed");
    EXPECT_TRUE(pair.client->isClosed());
    EXPECT_NO_THROW(pair.client->close()); // a second close does nothing
    // The shutdown went both ways: the peer sees the end of the stream.
    EXPECT_EQ(transportErrorOf([&] { RecordIO::read(*pair.server); }), "Connection closed");
}

TEST(TCPStreamClose, FromAnotherThreadUnblocksAWrite) {
    fakes::LoopbackPair pair;
    std::vector<char> big(64 * 1024 * 1024, 'x'); // far more than both socket buffers hold
    std::string error;
    std::thread writer(
        [&] { error = transportErrorOf([&] { writeBytes(*pair.client, big.data(), big.size()); }); });
    // The server never reads, so this is time for the writer to fill the buffers and block; the
    // close then has to end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pair.client->close();
    writer.join();
    EXPECT_EQ(error, "Connection closed");
}

TEST(TCPStreamClose, EveryLaterReadAndWriteFailsAsClosed) {
    fakes::LoopbackPair pair;
    RecordIO::write(*pair.server, WireFormat::encodeHelloReply()); // queued, unread
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pair.client->close();
    // On Linux a socket that was shut down still hands out queued bytes, so the read must fail on
    // the stream's own closed state and not go by what the socket returns.
    EXPECT_EQ(transportErrorOf([&] { RecordIO::read(*pair.client); }), "Connection closed");
    EXPECT_EQ(transportErrorOf([&] { RecordIO::write(*pair.client, WireFormat::encodeHelloReply()); }),
              "Connection closed");
    // The descriptor stays open until the stream goes.
    EXPECT_NE(fcntl(pair.client->nativeHandle(), F_GETFD), -1);
}

TEST(TCPStreamClose, DestroyingTheStreamClosesTheDescriptor) {
    int before = ProcessResources::openDescriptors();
    {
        fakes::LoopbackPair pair;
        // One descriptor for each end: whatever else was needed to connect the pair must be closed
        // by now.
        EXPECT_EQ(ProcessResources::openDescriptors(), before + 2);
    }
    EXPECT_EQ(ProcessResources::openDescriptors(), before);
}

// A peer that stops reading is dropped by the transport's user time-out (here shortened), and
// that reads "Connection timed out" for the writer and the reader alike.
TEST(TCPStreamWrite, APeerThatStopsReadingTimesOut) {
    fakes::LoopbackPair pair;
    const int shortTimeout = 300; // ms
    ASSERT_EQ(setsockopt(pair.client->nativeHandle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &shortTimeout,
                         sizeof shortTimeout),
              0);
    std::string readError;
    std::thread reader([&] { readError = transportErrorOf([&] { RecordIO::read(*pair.client); }); });
    std::vector<char> chunk(1 << 20, 'z');
    std::string writeError;
    const auto start = Clock::now();
    while (writeError.empty() && secondsSince(start) < 60) {
        writeError = transportErrorOf([&] { writeBytes(*pair.client, chunk.data(), chunk.size()); });
    }
    reader.join();
    // Only one of the two calls is handed the error; the other finds the connection ended.
    const std::vector<std::string> either{readError, writeError};
    EXPECT_NE(std::find(either.begin(), either.end(), "Connection timed out"), either.end())
        << "read: " << readError << ", write: " << writeError;
    for (const std::string& error : either) {
        EXPECT_TRUE(error == "Connection timed out" || error == "Connection closed" ||
                    error == "write failed: Broken pipe")
            << error;
    }
}

TEST(TCPStreamWrite, PeerGoneFailsWithoutSignal) {
    // MSG_NOSIGNAL: a write to a reset connection must fail, not kill the process with SIGPIPE.
    fakes::LoopbackPair pair;
    pair.server.reset(); // closes the peer's descriptor
    std::vector<char> chunk(64 * 1024, 'y');
    std::string error;
    // The first writes may succeed, since the kernel queues them before the peer's reset comes
    // back; the loop goes on until one fails.
    for (int i = 0; i < 100 && error.empty(); ++i) {
        error = transportErrorOf([&] { writeBytes(*pair.client, chunk.data(), chunk.size()); });
    }
    EXPECT_TRUE(error == "write failed: Broken pipe" || error == "write failed: Connection reset by peer")
        << error;
}

// --- Gather writes --------------------------------------------------------------------------------

void noteSignal(int) {}

// Interrupts one thread with SIGUSR1 every interval while it lives, so that blocked sends return early.
class Interrupter {
public:
    Interrupter(pthread_t target, std::chrono::microseconds interval) {
        struct sigaction action {};
        // An empty function and not SIG_IGN, because an ignored signal does not interrupt a
        // blocked call. It is installed before the thread starts, as the default action of SIGUSR1
        // ends the process.
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the send returns what it managed, or EINTR
        sigaction(SIGUSR1, &action, &previous_);
        thread_ = std::thread([this, target, interval] {
            while (!stop_) {
                pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(interval);
            }
        });
    }
    ~Interrupter() {
        stop_ = true;
        // The sending has to stop before the old action comes back, or a late signal would meet
        // that action.
        thread_.join();
        sigaction(SIGUSR1, &previous_, nullptr);
    }

private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
    struct sigaction previous_ {};
};

// 3000 buffers of uneven sizes laid out back to front in memory, each byte telling its place on the wire.
struct ThreeThousandBuffers {
    ThreeThousandBuffers() {
        std::vector<std::size_t> sizes;
        std::size_t total = 0;
        for (std::size_t i = 0; i < 3000; ++i) {
            // 37 and 700 share no factor, so the sizes run through all of 1 to 700 before
            // repeating: buffer 0 has 1 byte, buffer 1 has 38, buffer 19 has 703 % 700 + 1 = 4.
            sizes.push_back((i * 37) % 700 + 1);
            total += sizes.back() + 3;
        }
        // Sized once, up front: list and starts point into this block, and growing it later could
        // move it. A copy of this object would still point into the original.
        storage.resize(total);
        std::size_t at = total;
        for (std::size_t size : sizes) {
            // Each buffer goes below the one before it, with 3 unused bytes after it, so neither
            // memory order nor touching neighbours can pass for the right order on the wire.
            at -= size + 3;
            for (std::size_t i = 0; i < size; ++i) {
                // The value comes from the byte's offset on the wire, expected.size() being the
                // offset where this buffer starts: offset 0 gives 0, 1 gives 131 and 2 gives 262 %
                // 251 = 11. The pattern repeats only after 251 bytes, so a small shift shows up as
                // a mismatch.
                storage[at + i] = static_cast<char>((expected.size() + i) * 131 % 251);
            }
            list.push_back({storage.data() + at, size});
            starts.push_back(storage.data() + at);
            expected.append(storage.data() + at, size);
        }
    }
    std::vector<char> storage;
    std::vector<GatherBuffer> list;
    std::vector<const void*> starts;
    std::string expected;
};

// Small buffers on both ends so that the writer blocks over and over.
void shrinkBuffers(const fakes::LoopbackPair& pair) {
    // Smaller receive buffers make loopback TCP crawl on window updates; these keep the test well under a
    // second.
    int sendBuffer = 8192;
    // The kernel doubles both figures; even so they hold far less than the megabyte or so these
    // tests send.
    int receiveBuffer = 65536;
    setsockopt(pair.client->nativeHandle(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    setsockopt(pair.server->nativeHandle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
}

// Reads everything slowly, in small pieces.
std::string readSlowly(TCPStream& stream, std::size_t total) {
    std::string received(total, '\0');
    std::size_t at = 0;
    while (at < total) {
        std::size_t n = std::min<std::size_t>(1500, total - at);
        // read fills all n bytes or throws, so at can move on by n: a total of 4000 goes as 1500,
        // 1500 and 1000.
        stream.read(received.data() + at, static_cast<std::ptrdiff_t>(n));
        at += n;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return received;
}

TEST(TCPStreamWrite, ThreeThousandBuffersWithPartialWritesArriveIntact) {
    ThreeThousandBuffers buffers;
    fakes::LoopbackPair pair;
    shrinkBuffers(pair);

    // The same gather-write path as TCPStream::write on the stream's socket, with the calls recorded.
    struct SendCall {
        int vectors;
        std::size_t requested;
        ssize_t written;
        const void* firstBase;
    };
    std::vector<SendCall> calls;
    std::string received;
    std::thread reader([&] { received = readSlowly(*pair.server, buffers.expected.size()); });
    int result = -1;
    std::thread writer([&] {
        int fd = pair.client->nativeHandle();
        result = GatherWrite::writeAll(buffers.list, [&](const iovec* vectors, int count) {
            std::size_t requested = 0;
            for (int i = 0; i < count; ++i) {
                requested += vectors[i].iov_len;
            }
            msghdr message{};
            message.msg_iov = const_cast<iovec*>(vectors);
            message.msg_iovlen = static_cast<std::size_t>(count);
            ssize_t written = ::sendmsg(fd, &message, MSG_NOSIGNAL);
            // Recording the call may allocate and change errno, which tells an interrupted send
            // from a broken one once the lambda has returned -1.
            int saved = errno;
            calls.push_back({count, requested, written, vectors[0].iov_base});
            errno = saved;
            return written;
        });
    });
    {
        Interrupter interrupter(writer.native_handle(), std::chrono::microseconds(200));
        writer.join();
    }
    reader.join();
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(received == buffers.expected) << "the bytes on the wire differ from the buffers";

    // Every call carried at most 1024 vectors, and the three chunks started at buffers 0, 1024 and 2048.
    int partial = 0;
    int resumedInsideABuffer = 0;
    std::vector<const void*> chunkStarts;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // 1024 is the most vectors Linux takes in one sendmsg; a longer list fails as a whole.
        EXPECT_LE(calls[i].vectors, 1024);
        // A call that failed, for example with EINTR, returned -1 and is not partial; that check
        // also has to come before the cast, where -1 would become a huge number.
        if (calls[i].written >= 0 && static_cast<std::size_t>(calls[i].written) < calls[i].requested) {
            ++partial;
            // If 20 bytes go out from buffers of 1 and 38 bytes, the next call has to begin 19
            // bytes into the second, an address that is not among the starts.
            if (i + 1 < calls.size() && std::find(buffers.starts.begin(), buffers.starts.end(),
                                                  calls[i + 1].firstBase) == buffers.starts.end()) {
                ++resumedInsideABuffer;
            }
        }
        if (calls[i].firstBase == buffers.starts[0] || calls[i].firstBase == buffers.starts[1024] ||
            calls[i].firstBase == buffers.starts[2048]) {
            chunkStarts.push_back(calls[i].firstBase);
        }
    }
    EXPECT_EQ(calls.front().vectors, 1024);
    // 3000 buffers make chunks of 1024, 1024 and 952. A call that was interrupted before sending
    // anything is repeated with the same start, so there may be more than three.
    EXPECT_GE(chunkStarts.size(), 3u);
    EXPECT_GT(partial, 0) << calls.size() << " calls, none returned early";
    EXPECT_GT(resumedInsideABuffer, 0) << partial << " partial writes, none resumed inside a buffer";
    RecordProperty("sendCalls", static_cast<int>(calls.size()));
    RecordProperty("partialWrites", partial);
}

TEST(TCPStreamWrite, ThreeThousandBuffersThroughTheStreamArriveIntactWhileInterrupted) {
    ThreeThousandBuffers buffers;
    fakes::LoopbackPair pair;
    shrinkBuffers(pair);
    std::string received;
    std::thread reader([&] { received = readSlowly(*pair.server, buffers.expected.size()); });
    std::string error = "not run";
    std::thread writer([&] { error = transportErrorOf([&] { pair.client->write(buffers.list); }); });
    {
        Interrupter interrupter(writer.native_handle(), std::chrono::microseconds(200));
        writer.join();
    }
    reader.join();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(received == buffers.expected) << "the bytes on the wire differ from the buffers";
}

TEST(TCPStreamWrite, ConcurrentWritersNeverInterleave) {
    // Four threads each write frame-sized gather lists; the reader must see each list whole.
    constexpr int writers = 4;
    constexpr int listsPerWriter = 50;
    constexpr int buffersPerList = 40;
    constexpr std::size_t bufferSize = 333;
    fakes::LoopbackPair pair;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            std::vector<char> bytes(bufferSize * buffersPerList, static_cast<char>('A' + w));
            std::vector<GatherBuffer> list;
            for (int b = 0; b < buffersPerList; ++b) {
                list.push_back({bytes.data() + b * bufferSize, bufferSize});
            }
            for (int i = 0; i < listsPerWriter; ++i) {
                pair.client->write(list);
            }
        });
    }
    std::vector<char> one(bufferSize * buffersPerList);
    std::vector<int> seen(writers, 0);
    for (int i = 0; i < writers * listsPerWriter; ++i) {
        // One list is 333 * 40 = 13320 bytes, so each read takes in exactly one list if none was
        // cut into.
        pair.server->read(one.data(), static_cast<std::ptrdiff_t>(one.size()));
        int writer = one[0] - 'A';
        ASSERT_TRUE(writer >= 0 && writer < writers);
        ASSERT_EQ(std::count(one.begin(), one.end(), one[0]), static_cast<long>(one.size())) << "list " << i;
        ++seen[static_cast<std::size_t>(writer)];
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The lists of different writers may come in any order, so only the number from each is fixed.
    EXPECT_EQ(seen, std::vector<int>(writers, listsPerWriter));
}

// --- Connecting -----------------------------------------------------------------------------------

TEST(TCPStreamConnect, NothingListeningIsRefused) {
    for (int family : {AF_INET, AF_INET6}) {
        RefusingPort port(family);
        int before = ProcessResources::openDescriptors();
        EXPECT_EQ(transportErrorOf([&] { TCPStream::connect(port.address(), 0, 3.0); }),
                  "connect failed: Connection refused")
            << port.address().description();
        EXPECT_EQ(ProcessResources::openDescriptors(), before);
    }
}

TEST(TCPStreamConnect, PeerThatDoesNotAnswerTimesOut) {
    // A listener with a full backlog drops further handshakes, so the connect gets no answer.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SocketAddress address = SocketAddress::ipv4Loopback(0);
    ASSERT_EQ(::bind(listener, address.sockaddrPointer(), address.length()), 0);
    // On Linux a backlog of 0 still lets a connection queue up, so the loop connects until one
    // gets no answer.
    ASSERT_EQ(::listen(listener, 0), 0);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    address = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&bound), length);

    // Keeps the connections that succeeded open; nobody accepts them, so they go on filling the
    // queue.
    std::vector<std::shared_ptr<TCPStream>> fillers;
    std::string error;
    double elapsed = 0;
    for (int i = 0; i < 8 && error.empty(); ++i) {
        int before = ProcessResources::openDescriptors();
        auto start = Clock::now();
        error = transportErrorOf([&] { fillers.push_back(TCPStream::connect(address, 0, 0.3)); });
        elapsed = secondsSince(start);
        if (!error.empty()) {
            EXPECT_EQ(ProcessResources::openDescriptors(), before);
        }
    }
    ::close(listener);
    EXPECT_EQ(error, "Connection timed out");
    EXPECT_GE(elapsed, 0.25);
    EXPECT_LT(elapsed, 2.0);
}

TEST(TCPStreamConnect, BoundToLoopbackInterfaceConnects) {
    auto listener = TCPListener::create(0, std::nullopt, [](std::shared_ptr<TCPStream>) {});
    auto stream =
        TCPStream::connect(SocketAddress::ipv4Loopback(listener->port()), if_nametoindex("lo"), 3.0);
    // Reading SO_BINDTODEVICE gives the interface's name, not its index; the array is zeroed so
    // that the text ends in a null.
    char name[IF_NAMESIZE + 1] = {};
    socklen_t length = sizeof name;
    ASSERT_EQ(getsockopt(stream->nativeHandle(), SOL_SOCKET, SO_BINDTODEVICE, name, &length), 0);
    EXPECT_STREQ(name, "lo");
}

TEST(TCPStreamConnect, UnknownInterfaceFailsAndClosesTheSocket) {
    int before = ProcessResources::openDescriptors();
    std::string error =
        transportErrorOf([] { TCPStream::connect(SocketAddress::ipv4Loopback(9), 0x7FFFFFF0u, 1.0); });
    EXPECT_EQ(error.rfind("bind to interface failed: ", 0), 0u) << error;
    EXPECT_EQ(ProcessResources::openDescriptors(), before);
}

TEST(TCPStreamConnect, EmptyAddressFailsToMakeASocket) {
    std::string error = transportErrorOf([] { TCPStream::connect(SocketAddress(), 0, 1.0); });
    // An empty address has the family AF_UNSPEC, for which the kernel makes no socket.
    EXPECT_EQ(error.rfind("socket failed: ", 0), 0u) << error;
}

TEST(TCPStreamConnect, PeerDescriptionIsTheAddress) {
    auto listener = TCPListener::create(0, std::nullopt, [](std::shared_ptr<TCPStream>) {});
    for (const SocketAddress& address :
         {SocketAddress::ipv4Loopback(listener->port()), SocketAddress::ipv6Loopback(listener->port())}) {
        auto stream = TCPStream::connect(address, 0, 3.0);
        EXPECT_EQ(stream->peerDescription(), address.description());
        // Back in blocking mode: a read waits instead of failing at once.
        EXPECT_EQ(fcntl(stream->nativeHandle(), F_GETFL) & O_NONBLOCK, 0);
    }
}

// --- Socket options -------------------------------------------------------------------------------

int expectedBuffer() {
    // The kernel caps the request at net.core.wmem_max / rmem_max and reports it doubled.
    auto cap = [](const char* path) {
        std::ifstream file(path);
        long value = 0;
        file >> value;
        return static_cast<int>(std::min<long>(value, 4194304));
    };
    // The smaller of the two caps serves as the bound for both directions: caps of 212992 and
    // 6291456 give 2 * 212992 = 425984.
    return 2 * std::min(cap("/proc/sys/net/core/wmem_max"), cap("/proc/sys/net/core/rmem_max"));
}

TEST(TCPStreamOptions, ConnectedAndAcceptedStreamsGetTheStreamOptions) {
    fakes::LoopbackPair pair;
    // Options are not shared over a connection, so the accepting end has to set its own.
    for (const auto& stream : {pair.client, pair.server}) {
        int fd = stream->nativeHandle();
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
        EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        // Probes start after 2 quiet seconds and repeat each second, 3 in all; TCP_USER_TIMEOUT
        // counts in milliseconds, so data that stays unacknowledged ends the connection after
        // about 3 seconds.
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 2);
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 1);
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 3000);
        EXPECT_GE(intOption(fd, SOL_SOCKET, SO_SNDBUF), expectedBuffer());
        EXPECT_GE(intOption(fd, SOL_SOCKET, SO_RCVBUF), expectedBuffer());
    }
}

} // namespace
} // namespace orvane::link
