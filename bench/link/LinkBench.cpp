// The frame link against its physical limit, side by side in one run on loopback TCP:
//   1. raw limit: whole 3456 × 2234 × 4 frames with their two records, written and read and
//      answered on the pipeline's threads into the pipeline's buffers, without its bookkeeping
//   2. Orvane full frames: FrameSender → FrameReceiver (memory sink), every frame fully dirty,
//      the next one submitted as the sender starts writing the last (as a capture would, once
//      a frame, not polling)
//   Both alternate three times; the best of each is printed with their ratio and, for that
//   run, the CPU time per frame of each side's threads. The kernel's work for the loopback
//   delivery counts to the writing thread, or to ksoftirqd when the machine is busy, so the
//   writing side's figure moves with the machine's load.
//   3. a raw 32-byte ping-pong round trip, and small updates (one 32 × 32 tile per frame, the
//      next as soon as the acknowledgement is back): capture-to-acknowledgement latency
//   4. the scroll pattern at 120 fps: latency and CPU time per frame of each side's threads
//   5. (after 2) full frames of text with compressed rows: frames a second, the picture's and the
//      wire's rates, and each side's CPU time per frame with its compression pool
// Thread CPU comes from /proc/self/task/*/schedstat. Not a test: it prints and exits 0.
//
// Run: build/release/bench/link/bench_link [seconds per measurement, default 3]

#include "link/RecordIO.h"
#include "link/SocketAddress.h"
#include "link/TCPListener.h"
#include "link/TCPStream.h"
#include "link/WireFormat.h"
#include "measurement/Percentile.h"
#include "measurement/ReceiverStats.h"
#include "measurement/SenderStats.h"
#include "orvane-link/HostPixelBuffer.h"
#include "orvane-link/SyntheticPattern.h"
#include "orvane-link/SyntheticSource.h"
#include "platform/HostTime.h"
#include "platform/SerialQueue.h"
#include "platform/TaskCancellation.h"
#include "receiver/FrameReceiver.h"
#include "receiver/HostMemorySink.h"
#include "sender/FrameSender.h"
#include "sender/ReceiverConnector.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int displayWidth = 3456;
constexpr int displayHeight = 2234;
constexpr std::size_t frameBytes = std::size_t{displayWidth} * displayHeight * 4;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Thread ids of this process and their names.
std::map<int, std::string> tasks() {
    std::map<int, std::string> result;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::string name;
            std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
            result[std::atoi(entry->d_name)] = name;
        }
        closedir(dir);
    }
    return result;
}

// The threads that appeared between two task lists.
std::map<int, std::string> newTasks(const std::map<int, std::string>& before) {
    std::map<int, std::string> result;
    for (const auto& [tid, name] : tasks()) {
        if (before.count(tid) == 0) {
            result[tid] = name;
        }
    }
    return result;
}

// The threads that appeared since before, once they carry every one of the names (threads
// name themselves as they start).
std::map<int, std::string> named(const std::map<int, std::string>& before, std::multiset<std::string> names) {
    std::map<int, std::string> found;
    for (int i = 0; i < 1000; ++i) {
        found = newTasks(before);
        std::multiset<std::string> seen;
        for (const auto& [tid, name] : found) {
            seen.insert(name);
        }
        if (std::includes(seen.begin(), seen.end(), names.begin(), names.end())) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return found;
}

// Nanoseconds the thread has run on a CPU.
std::uint64_t cpuNanos(int tid) {
    std::uint64_t ns = 0;
    std::ifstream("/proc/self/task/" + std::to_string(tid) + "/schedstat") >> ns;
    return ns;
}

struct CpuSample {
    std::map<int, std::uint64_t> nanos;
    static CpuSample of(const std::map<int, std::string>& threads) {
        CpuSample sample;
        for (const auto& [tid, name] : threads) {
            sample.nanos[tid] = cpuNanos(tid);
        }
        return sample;
    }
    // Milliseconds per thread name between two samples.
    static std::map<std::string, double> between(const CpuSample& a, const CpuSample& b,
                                                 const std::map<int, std::string>& threads) {
        std::map<std::string, double> result;
        for (const auto& [tid, name] : threads) {
            const auto start = a.nanos.find(tid);
            const auto end = b.nanos.find(tid);
            if (start != a.nanos.end() && end != b.nanos.end()) {
                result[name] += static_cast<double>(end->second - start->second) / 1e6;
            }
        }
        return result;
    }
    // Milliseconds of all the threads together between two samples.
    static double totalBetween(const CpuSample& a, const CpuSample& b,
                               const std::map<int, std::string>& threads) {
        double total = 0;
        for (const auto& [name, ms] : between(a, b, threads)) {
            total += ms;
        }
        return total;
    }
};

int currentThreadID() {
    return static_cast<int>(::syscall(SYS_gettid));
}

struct StreamPair {
    std::shared_ptr<link::TCPStream> client;
    std::shared_ptr<link::TCPStream> server;
};

// Two ends of one loopback connection with the link's socket options.
StreamPair connectedPair() {
    std::promise<std::shared_ptr<link::TCPStream>> accepted;
    auto listener = link::TCPListener::create(0, std::nullopt, [&](std::shared_ptr<link::TCPStream> stream) {
        try {
            accepted.set_value(std::move(stream));
        } catch (const std::future_error&) {
        }
    });
    StreamPair pair;
    pair.client = link::TCPStream::connect(link::SocketAddress::ipv4Loopback(listener->port()), 0, 3);
    pair.server = accepted.get_future().get();
    return pair;
}

// When each frame (by ID, in a ring) was presented by the receiver's sink and when the sender
// read its acknowledgement.
struct FrameStamps {
    static constexpr std::size_t ring = 65536;
    std::vector<std::atomic<std::uint64_t>> presented = std::vector<std::atomic<std::uint64_t>>(ring);
    std::vector<std::atomic<std::uint64_t>> ackRead = std::vector<std::atomic<std::uint64_t>>(ring);
};

// The sender's end of the connection, watching the acknowledgements the frame sender reads.
class AckWatch : public link::ByteStream {
public:
    AckWatch(std::shared_ptr<link::ByteStream> inner, std::shared_ptr<FrameStamps> stamps)
        : inner_(std::move(inner))
        , stamps_(std::move(stamps)) {}
    const std::string& peerDescription() const override { return inner_->peerDescription(); }
    void read(void* into, std::ptrdiff_t count) override {
        inner_->read(into, count);
        if (count == static_cast<std::ptrdiff_t>(link::recordSize)) {
            link::Record record;
            std::memcpy(record.data(), into, record.size());
            if (link::WireFormat::typeCode(record) == static_cast<std::uint32_t>(link::MessageType::ack)) {
                const auto ack = link::WireFormat::decodeAck(record);
                stamps_->ackRead[ack.frameID % FrameStamps::ring].store(platform::HostTime::now());
                std::lock_guard guard(lock_);
                acked_ = std::max(acked_, ack.frameID);
                changed_.notify_all();
            }
        }
    }
    void write(std::span<const link::GatherBuffer> buffers) override { inner_->write(buffers); }
    void close() override {
        inner_->close();
        std::lock_guard guard(lock_);
        closed_ = true;
        changed_.notify_all();
    }
    // False when the connection closed or nothing came within a second.
    bool waitForAck(std::uint64_t frameID) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(1), [&] {
            return acked_ >= frameID || closed_;
        }) && !closed_;
    }

private:
    std::shared_ptr<link::ByteStream> inner_;
    std::shared_ptr<FrameStamps> stamps_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t acked_ = 0;
    bool closed_ = false;
};

// A frame sender and a frame receiver (memory sink) on one loopback connection, after the
// hello exchange, with the threads each side started.
class Link {
public:
    // encodings: offered by the sender and accepted by the receiver.
    explicit Link(std::uint32_t encodings = 0) {
        std::promise<std::shared_ptr<link::TCPStream>> accepted;
        auto future = accepted.get_future();
        listener_ =
            link::TCPListener::create(0, std::nullopt, [&accepted](std::shared_ptr<link::TCPStream> stream) {
                accepted.set_value(std::move(stream));
            });
        const link::HelloMessage hello =
            sender::ReceiverConnector::hello(displayWidth, displayHeight, encodings);
        const std::uint16_t port = listener_->port();
        auto connecting = std::async(std::launch::async, [port, hello] {
            return sender::ReceiverConnector::connect({link::SocketAddress::ipv4Loopback(port)}, 0, hello,
                                                      platform::TaskCancellation());
        });
        auto server = future.get();
        auto before = tasks();
        receiverBefore = before;
        receiver_ = std::make_unique<receiver::FrameReceiver>(
            server, sink_, receiverStats, receiver::FrameReceiver::Callbacks{}, encodings);
        receiver::FrameReceiver* frameReceiver = receiver_.get();
        sink_->setOnPresented([stamps = stamps, frameReceiver](std::uint64_t id, std::uint64_t glass) {
            stamps->presented[id % FrameStamps::ring].store(platform::HostTime::now());
            frameReceiver->presented(id, glass);
        });
        receiver_->start();
        const sender::ReceiverConnector::Connection connection = connecting.get();
        auto client = connection.stream;
        listener_.reset(); // its handler refers to this constructor's promise
        receiverThreads = named(before, {"Orvane.receive", "Orvane.ack"});
        watch = std::make_shared<AckWatch>(client, stamps);
        before = tasks();
        sender = std::make_unique<sender::FrameSender>(watch, displayWidth, displayHeight, senderStats,
                                                       link::SharedSettings{}, nullptr, nullptr,
                                                       connection.encodings);
        sender->start();
        senderThreads = named(before, {"Orvane.send", "Orvane.ack"});
        senderBefore = before;
    }

    ~Link() {
        sender->stop();
        sink_->shutdown();
        receiver_.reset();
        sender.reset();
    }

    std::shared_ptr<measurement::SenderStats> senderStats = std::make_shared<measurement::SenderStats>();
    std::shared_ptr<measurement::ReceiverStats> receiverStats =
        std::make_shared<measurement::ReceiverStats>();
    std::shared_ptr<FrameStamps> stamps = std::make_shared<FrameStamps>();
    std::shared_ptr<AckWatch> watch;
    std::unique_ptr<sender::FrameSender> sender;
    std::map<int, std::string> senderThreads;
    std::map<int, std::string> receiverThreads;
    std::map<int, std::string> receiverBefore;
    std::map<int, std::string> senderBefore;

    // The receiver's decoding threads start with its first compressed rectangle: counted from then.
    void countDecoders() {
        for (const auto& [tid, name] : named(receiverBefore, {"Orvane.decode"})) {
            if (senderThreads.count(tid) == 0) {
                receiverThreads[tid] = name;
            }
        }
    }

private:
    std::unique_ptr<link::TCPListener> listener_;
    std::shared_ptr<receiver::HostMemorySink> sink_ =
        std::make_shared<receiver::HostMemorySink>(receiverStats);
    std::unique_ptr<receiver::FrameReceiver> receiver_;
};

std::shared_ptr<tools::HostPixelBuffer> filledFrame() {
    auto buffer = std::make_shared<tools::HostPixelBuffer>(displayWidth, displayHeight);
    tools::SyntheticPattern(tools::SyntheticPattern::Kind::full, displayWidth, displayHeight)
        .draw(buffer->pixels(), buffer->bytesPerRow(), {0, 0, displayWidth, displayHeight}, 1);
    return buffer;
}

// 1. The same traffic without Orvane's bookkeeping, on the pipeline's threads and buffers: each
// frame is a header record, a rectangle record and the pixels in one gathered write; the
// receiving thread reads the records and the pixels into eight frame-sized buffers in turn (the
// sink's slots) and hands a 32-byte answer per frame to a serial queue that writes it back; a
// thread of the writing side reads the answers.
struct RawRun {
    double framesPerSecond = 0;
    double writingMillis = 0;   // CPU per frame of the writing side's threads
    double receivingMillis = 0; // and of the receiving side's
};

RawRun rawFrames(double seconds) {
    StreamPair pair = connectedPair();
    auto frame = filledFrame();
    std::atomic<bool> stop{false};
    std::atomic<int> writerID{0};
    std::atomic<int> answersID{0};
    std::thread writer([&] {
        writerID = currentThreadID();
        const link::Record header{};
        const link::Record rect{};
        const link::GatherBuffer buffers[3] = {
            {header.data(), header.size()}, {rect.data(), rect.size()}, {frame->baseAddress(), frameBytes}};
        try {
            while (!stop) {
                pair.client->write(buffers);
            }
        } catch (const platform::Error&) {
        }
    });
    std::thread answers([&] {
        answersID = currentThreadID();
        link::Record record{};
        try {
            for (;;) {
                pair.client->read(record.data(), static_cast<std::ptrdiff_t>(record.size()));
            }
        } catch (const platform::Error&) {
        }
    });
    std::vector<std::vector<std::uint8_t>> slots(8, std::vector<std::uint8_t>(frameBytes));
    std::uint64_t frames = 0;
    platform::SerialQueue ackQueue(platform::SerialQueue::bundleLabel(".ack"));
    std::promise<int> queueID;
    ackQueue.async([&queueID] { queueID.set_value(currentThreadID()); });
    const int queueThread = queueID.get_future().get();
    const auto readFrame = [&] {
        link::Record record{};
        pair.server->read(record.data(), static_cast<std::ptrdiff_t>(record.size()));
        pair.server->read(record.data(), static_cast<std::ptrdiff_t>(record.size()));
        pair.server->read(slots[frames % slots.size()].data(), static_cast<std::ptrdiff_t>(frameBytes));
        ++frames;
        ackQueue.async([server = pair.server] {
            try {
                link::RecordIO::write(*server, link::Record{});
            } catch (const platform::Error&) {
            }
        });
    };
    for (int i = 0; i < 5; ++i) { // warm up
        readFrame();
    }
    frames = 0;
    const std::map<int, std::string> writing{{writerID.load(), "writer"}, {answersID.load(), "answers"}};
    const std::map<int, std::string> receiving{{currentThreadID(), "reader"}, {queueThread, "ack queue"}};
    const CpuSample writingStart = CpuSample::of(writing);
    const CpuSample receivingStart = CpuSample::of(receiving);
    const auto start = Clock::now();
    while (secondsSince(start) < seconds) {
        readFrame();
    }
    const double elapsed = secondsSince(start);
    const CpuSample writingEnd = CpuSample::of(writing);
    const CpuSample receivingEnd = CpuSample::of(receiving);
    stop = true;
    pair.server->close();
    pair.client->close();
    writer.join();
    answers.join();
    const double count = std::max<double>(1, static_cast<double>(frames));
    RawRun run;
    run.framesPerSecond = static_cast<double>(frames) / elapsed;
    run.writingMillis = CpuSample::totalBetween(writingStart, writingEnd, writing) / count;
    run.receivingMillis = CpuSample::totalBetween(receivingStart, receivingEnd, receiving) / count;
    return run;
}

struct Throughput {
    double framesPerSecond = 0;
    double bytesPerSecond = 0;
    double senderMillis = 0;   // CPU per frame of the sender's threads
    double receiverMillis = 0; // and of the receiver's
    double ratio = 0;          // the picture's bytes over the wire's
};

// One shared picture as a captured frame that tells when the sender starts reading it.
class WatchedFrame : public sender::PixelBuffer {
public:
    WatchedFrame(std::shared_ptr<tools::HostPixelBuffer> pixels, std::function<void()> onRead)
        : pixels_(std::move(pixels))
        , onRead_(std::move(onRead)) {}
    void lockForReading() override {
        pixels_->lockForReading();
        onRead_();
    }
    void unlockForReading() override { pixels_->unlockForReading(); }
    const std::uint8_t* baseAddress() const override { return pixels_->baseAddress(); }
    int width() const override { return pixels_->width(); }
    int height() const override { return pixels_->height(); }
    std::size_t bytesPerRow() const override { return pixels_->bytesPerRow(); }

private:
    std::shared_ptr<tools::HostPixelBuffer> pixels_;
    std::function<void()> onRead_;
};

// 2. Every frame fully dirty, a new one always waiting when a write ends: the next frame is
// submitted as soon as the sender starts writing the last, so the capture side wakes once a
// frame (a poll every half millisecond woke the two busy threads 2000 times a second, which
// the raw run has no counterpart to).
// A whole display of desktop-like content: the scroll pattern's text drawn over all of it.
std::shared_ptr<tools::HostPixelBuffer> documentFrame() {
    auto buffer = std::make_shared<tools::HostPixelBuffer>(displayWidth, displayHeight);
    tools::SyntheticPattern(tools::SyntheticPattern::Kind::scroll, displayWidth, displayHeight)
        .draw(buffer->pixels(), buffer->bytesPerRow(), {0, 0, displayWidth, displayHeight}, 1);
    return buffer;
}

Throughput orvaneFullFrames(double seconds, std::uint32_t encodings = 0,
                            std::shared_ptr<tools::HostPixelBuffer> pixels = filledFrame()) {
    Link link(encodings);
    const std::vector<sender::DirtyRect> whole{{0, 0, displayWidth, displayHeight}};
    std::mutex lock;
    std::condition_variable taken;
    bool read = false;
    bool stop = false;
    const auto onRead = [&] {
        {
            std::lock_guard guard(lock);
            read = true;
        }
        taken.notify_one();
    };
    std::thread feeder([&] {
        std::unique_lock guard(lock);
        while (!stop) {
            read = false;
            guard.unlock();
            link.sender->submit(
                {std::make_shared<WatchedFrame>(pixels, onRead), whole, platform::HostTime::now()});
            guard.lock();
            taken.wait(guard, [&] { return read || stop; });
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // warm up
    if (encodings != 0) {
        link.countDecoders();
    }
    link.receiverStats->snapshot();
    link.senderStats->snapshot();
    const CpuSample senderStart = CpuSample::of(link.senderThreads);
    const CpuSample receiverStart = CpuSample::of(link.receiverThreads);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const CpuSample senderEnd = CpuSample::of(link.senderThreads);
    const CpuSample receiverEnd = CpuSample::of(link.receiverThreads);
    const measurement::ReceiverSnapshot window = link.receiverStats->snapshot();
    const measurement::SenderSnapshot sent = link.senderStats->snapshot();
    {
        std::lock_guard guard(lock);
        stop = true;
    }
    taken.notify_one();
    feeder.join();
    // The frames the sender still holds call back into this function's locals.
    link.sender->stop();
    Throughput result{static_cast<double>(window.receivedFrames) / window.interval,
                      static_cast<double>(window.bytes) / window.interval};
    result.ratio =
        sent.bytes > 0 ? static_cast<double>(sent.pictureBytes) / static_cast<double>(sent.bytes) : 0;
    const double frames = std::max<double>(1, static_cast<double>(window.receivedFrames));
    result.senderMillis = CpuSample::totalBetween(senderStart, senderEnd, link.senderThreads) / frames;
    result.receiverMillis =
        CpuSample::totalBetween(receiverStart, receiverEnd, link.receiverThreads) / frames;
    return result;
}

struct Spread {
    double p50 = 0;
    double p99 = 0;
};

// 3a. One 32-byte record there and back, as many times as fit in the time.
Spread pingPong(double seconds) {
    StreamPair pair = connectedPair();
    std::thread pong([&] {
        link::Record record{};
        try {
            while (true) {
                pair.server->read(record.data(), 32);
                link::RecordIO::write(*pair.server, record);
            }
        } catch (const platform::Error&) {
        }
    });
    std::vector<double> trips;
    link::Record record{};
    const auto start = Clock::now();
    for (int i = 0; secondsSince(start) < seconds || i < 1000; ++i) {
        const std::uint64_t sent = platform::HostTime::now();
        link::RecordIO::write(*pair.client, record);
        pair.client->read(record.data(), 32);
        if (i >= 100) { // warm up
            trips.push_back(static_cast<double>(platform::HostTime::now() - sent) / 1e6);
        }
    }
    pair.client->close();
    pair.server->close();
    pong.join();
    std::sort(trips.begin(), trips.end());
    return {measurement::percentile(trips, 0.5), measurement::percentile(trips, 0.99)};
}

// 3b. One tile per frame; the next frame when the previous one is acknowledged.
struct SmallUpdates {
    Spread latency;
    std::int64_t frames = 0;
    // Medians of the parts, ms: submit to the start of the write, start of the write to the
    // receiver's sink, sink to the sender reading the acknowledgement.
    double toWrite = 0;
    double toPresented = 0;
    double toAck = 0;
};

SmallUpdates smallUpdates(double seconds) {
    Link link;
    auto frame = filledFrame();
    std::uint64_t id = 1;
    // The first update is the whole display.
    link.sender->submit({frame, {{0, 0, 32, 32}}, platform::HostTime::now()});
    link.watch->waitForAck(id);
    const auto run = [&](double duration) {
        const auto start = Clock::now();
        while (secondsSince(start) < duration) {
            const int tile = static_cast<int>(id % 2000);
            const double x = (tile % 100) * 32.0;
            const double y = (tile / 100) * 32.0;
            link.sender->submit({frame, {{x, y, 32, 32}}, platform::HostTime::now()});
            if (!link.watch->waitForAck(++id)) {
                break;
            }
        }
    };
    run(0.3); // warm up
    link.senderStats->snapshot();
    link.sender->timing().start();
    run(seconds);
    const measurement::SenderSnapshot window = link.senderStats->snapshot();
    // Where the time goes, from the sender's own timing records and the two stamps.
    std::vector<double> toWrite, toPresented, toAck;
    for (const auto& send : link.sender->timing().sends()) {
        const auto presented =
            static_cast<double>(link.stamps->presented[send.frameID % FrameStamps::ring].load());
        const auto ackRead =
            static_cast<double>(link.stamps->ackRead[send.frameID % FrameStamps::ring].load());
        toWrite.push_back(static_cast<double>(send.startTime - send.captureTime) / 1e6);
        toPresented.push_back((presented - static_cast<double>(send.startTime)) / 1e6);
        toAck.push_back((ackRead - presented) / 1e6);
    }
    for (auto* values : {&toWrite, &toPresented, &toAck}) {
        std::sort(values->begin(), values->end());
    }
    return {{window.latencyP50, window.latencyP99},
            window.sentFrames,
            measurement::percentile(toWrite, 0.5),
            measurement::percentile(toPresented, 0.5),
            measurement::percentile(toAck, 0.5)};
}

// 4. The scroll pattern at 120 frames a second, with each side's thread CPU.
struct Scroll {
    double framesPerSecond = 0;
    Spread latency;
    std::map<std::string, double> senderMillis;   // per frame, per thread
    std::map<std::string, double> receiverMillis; // per frame, per thread
    double sourceMillis = 0;                      // drawing the pattern, per frame
};

Scroll scroll120(double seconds) {
    Link link;
    const auto before = tasks();
    tools::SyntheticSource source(tools::SyntheticPattern::Kind::scroll, displayWidth, displayHeight, 120);
    measurement::SenderStats& stats = *link.senderStats;
    sender::FrameSender& frameSender = *link.sender;
    source.start([&](sender::CapturedFrame captured) {
        stats.recordCaptured();
        frameSender.submit(std::move(captured));
    });
    const auto sourceThreads = named(before, {"Orvane.capture"});
    std::this_thread::sleep_for(std::chrono::seconds(1)); // warm up
    link.senderStats->snapshot();
    link.receiverStats->snapshot();
    const CpuSample senderStart = CpuSample::of(link.senderThreads);
    const CpuSample receiverStart = CpuSample::of(link.receiverThreads);
    const CpuSample sourceStart = CpuSample::of(sourceThreads);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const CpuSample senderEnd = CpuSample::of(link.senderThreads);
    const CpuSample receiverEnd = CpuSample::of(link.receiverThreads);
    const CpuSample sourceEnd = CpuSample::of(sourceThreads);
    const measurement::SenderSnapshot sent = link.senderStats->snapshot();
    const measurement::ReceiverSnapshot received = link.receiverStats->snapshot();
    source.stop();

    Scroll result;
    result.framesPerSecond = static_cast<double>(sent.sentFrames) / sent.interval;
    result.latency = {sent.latencyP50, sent.latencyP99};
    const double sentFrames = std::max<double>(1, static_cast<double>(sent.sentFrames));
    const double receivedFrames = std::max<double>(1, static_cast<double>(received.receivedFrames));
    for (const auto& [name, ms] : CpuSample::between(senderStart, senderEnd, link.senderThreads)) {
        result.senderMillis[name] = ms / sentFrames;
    }
    for (const auto& [name, ms] : CpuSample::between(receiverStart, receiverEnd, link.receiverThreads)) {
        // The receiver's serial write queue names its thread like the sender's ack reader.
        result.receiverMillis[name == "Orvane.ack" ? "ack queue" : name] = ms / receivedFrames;
    }
    result.sourceMillis = CpuSample::totalBetween(sourceStart, sourceEnd, sourceThreads) /
                          std::max<double>(1, static_cast<double>(sent.capturedFrames));
    return result;
}

std::string perThread(const std::map<std::string, double>& millis, double& total) {
    std::string text;
    total = 0;
    for (const auto& [name, ms] : millis) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.3f", text.empty() ? "" : ", ", name.c_str(), ms);
        text += part;
        total += ms;
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::max(0.2, std::atof(argv[1])) : 3.0;
    std::printf(
        "Orvane link benchmark on loopback TCP, %d x %d BGRA (%.1f MB a frame), %.1f s per measurement\n\n",
        displayWidth, displayHeight, frameBytes / 1e6, seconds);
    try {
        // Best of several alternating runs of each, so that a busy moment does not decide.
        constexpr int runs = 3;
        RawRun best;
        Throughput full;
        for (int run = 0; run < runs; ++run) {
            const RawRun rawOnce = rawFrames(seconds);
            if (rawOnce.framesPerSecond > best.framesPerSecond) {
                best = rawOnce;
            }
            const Throughput once = orvaneFullFrames(seconds);
            if (once.framesPerSecond > full.framesPerSecond) {
                full = once;
            }
        }
        const double raw = best.framesPerSecond;
        const double frameMB = static_cast<double>(frameBytes + 2 * link::recordSize) / 1e6;
        std::printf(
            "raw limit, the same frames, threads and buffers: %8.2f GB/s  (%.1f frames/s, best of %d)\n",
            raw * frameMB / 1e3, raw, runs);
        std::printf(
            "Orvane full frames, sender -> receiver:          %8.2f GB/s  (%.1f frames/s, best of %d)  "
            "ratio %.2f of raw (goal >= 0.90)\n",
            full.framesPerSecond * frameMB / 1e3, full.framesPerSecond, runs, full.framesPerSecond / raw);
        std::printf("  CPU per frame, writing side / reading side: raw %.3f / %.3f ms, "
                    "Orvane %.3f / %.3f ms\n",
                    best.writingMillis, best.receivingMillis, full.senderMillis, full.receiverMillis);

        // The same, with compressed rows, on a whole display of text: the pool's threads count
        // to each side.
        const Throughput compressed =
            orvaneFullFrames(seconds, link::Encodings::compressedRows, documentFrame());
        std::printf(
            "Orvane compressed full frames of text:          %8.2f GB/s of picture, %.3f GB/s on the wire  "
            "(%.1f frames/s, ratio %.1f)\n",
            compressed.framesPerSecond * frameMB / 1e3, compressed.bytesPerSecond / 1e9,
            compressed.framesPerSecond, compressed.ratio);
        std::printf("  CPU per frame, sender (compressing) / receiver (decoding): %.3f / %.3f ms\n",
                    compressed.senderMillis, compressed.receiverMillis);

        const Spread rtt = pingPong(seconds);
        std::printf("\nraw 32-byte ping-pong round trip:               p50 %.3f ms  p99 %.3f ms\n", rtt.p50,
                    rtt.p99);
        const SmallUpdates small = smallUpdates(seconds);
        std::printf(
            "small updates, one 32x32 tile, next on ack:     p50 %.3f ms  p99 %.3f ms  (%lld frames)  "
            "p50 = %.2f round trips (goal <= 2)\n",
            small.latency.p50, small.latency.p99, static_cast<long long>(small.frames),
            small.latency.p50 / rtt.p50);
        std::printf("  of which (p50): submit -> write %.3f ms, write -> receiver's sink %.3f ms, "
                    "sink -> ack read %.3f ms\n",
                    small.toWrite, small.toPresented, small.toAck);

        const Scroll scroll = scroll120(seconds);
        double senderTotal = 0;
        double receiverTotal = 0;
        const std::string senderThreads = perThread(scroll.senderMillis, senderTotal);
        const std::string receiverThreads = perThread(scroll.receiverMillis, receiverTotal);
        std::printf("\nscroll pattern at 120 fps:                      %.1f frames/s  latency p50 %.3f ms  "
                    "p99 %.3f ms\n",
                    scroll.framesPerSecond, scroll.latency.p50, scroll.latency.p99);
        std::printf("  sender CPU per frame:   %.3f ms  (%s)\n", senderTotal, senderThreads.c_str());
        std::printf("  receiver CPU per frame: %.3f ms  (%s)\n", receiverTotal, receiverThreads.c_str());
        std::printf("  drawing the pattern:    %.3f ms per captured frame (not part of the link)\n",
                    scroll.sourceMillis);
    } catch (const std::exception& error) {
        std::printf("benchmark stopped: %s\n", error.what());
    }
    return 0;
}
