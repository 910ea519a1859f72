// CPU time per frame of the receiving side's threads, for full frames and for small updates,
// with the host-memory sink and with the OpenGL renderer drawing offscreen (Mesa's llvmpipe
// where there is no GPU: its worker threads stand in for the GPU and are listed apart).
//
// A sender thread writes frame updates into one end of a socket pair as fast as the receiver
// takes them; the receiver is the real FrameReceiver with its sink. Thread CPU comes from
// /proc/self/task/*/schedstat. Run: build/default/bench/bench_receiver_threads [frames-scale]

#include "link/TCPStream.h"
#include "link/WireFormat.h"
#include "measurement/ReceiverStats.h"
#include "platform/HostTime.h"
#include "receiver/FrameReceiver.h"
#include "receiver/HostMemorySink.h"
#include "receiver/gl/FrameRenderer.h"
#include "receiver/gl/OffscreenDrawableSource.h"
#include "receiver/gl/PresentationDriver.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvane;

namespace {

// CPU nanoseconds per thread name (threads of one name summed; llvmpipe workers as one).
std::map<std::string, std::uint64_t> threadTimes() {
    std::map<std::string, std::uint64_t> result;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return result;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::ifstream(base + "/comm") >> name;
        // The first field of schedstat is the time spent on the CPU in nanoseconds. If the thread
        // has ended since readdir, nothing is read and ns stays 0.
        std::uint64_t ns = 0;
        std::ifstream(base + "/schedstat") >> ns;
        if (name.rfind("llvmpipe", 0) == 0) {
            name = "llvmpipe workers";
        }
        result[name] += ns;
    }
    closedir(tasks);
    return result;
}

// writev may take just part of the data, so the loop moves its own copy of the vectors forward.
// With vectors of 16 and 100 bytes and 50 written, the first is passed over, 34 bytes remain, and
// the second restarts at offset 34 with 66 to go. A failed write ends the program.
void writeAll(int fd, const std::vector<iovec>& vectors) {
    std::vector<iovec> rest = vectors;
    std::size_t first = 0;
    while (first < rest.size()) {
        // Linux accepts at most 1024 entries per writev; a longer list goes out over several
        // rounds.
        const ssize_t written = writev(fd, rest.data() + first,
                                       static_cast<int>(std::min<std::size_t>(rest.size() - first, 1024)));
        if (written < 0) {
            std::perror("writev");
            std::exit(1);
        }
        auto left = static_cast<std::size_t>(written);
        // Equality counts too, so that a vector written to its end, or an empty one, is passed
        // over rather than tried again with length 0.
        while (first < rest.size() && left >= rest[first].iov_len) {
            left -= rest[first].iov_len;
            ++first;
        }
        if (first < rest.size()) {
            rest[first].iov_base = static_cast<std::uint8_t*>(rest[first].iov_base) + left;
            rest[first].iov_len -= left;
        }
    }
}

// The rectangle must fit in the display: run() takes a remainder by the difference of the sizes
// plus one, which has to be greater than zero.
struct Workload {
    const char* name;
    int displayWidth;
    int displayHeight;
    int rectWidth;
    int rectHeight;
    int frames;
};

struct Figures {
    double seconds = 0;
    std::map<std::string, std::uint64_t> cpu;
};

Figures run(const Workload& work, bool gl) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::perror("socketpair");
        std::exit(1);
    }
    auto stream = link::TCPStream::adopt(fds[0], "bench");
    auto stats = std::make_shared<measurement::ReceiverStats>();
    std::shared_ptr<receiver::FrameSink> sink;
    std::shared_ptr<receiver::gl::FrameRenderer> renderer;
    std::shared_ptr<receiver::HostMemorySink> memory;
    std::shared_ptr<receiver::gl::PresentationDriver> driver;
    std::atomic<std::uint64_t> presented{0};
    std::shared_ptr<receiver::FrameReceiver> frameReceiver;
    if (gl) {
        auto device = receiver::gl::GlDevice::create(receiver::gl::EglDisplay::surfaceless());
        renderer = receiver::gl::FrameRenderer::create(stats, device);
        auto source = std::make_shared<receiver::gl::OffscreenDrawableSource>(device, work.displayWidth,
                                                                              work.displayHeight);
        driver = receiver::gl::PresentationDriver::create(source, renderer);
        sink = renderer;
    } else {
        memory = std::make_shared<receiver::HostMemorySink>(stats);
        sink = memory;
    }
    frameReceiver =
        std::make_shared<receiver::FrameReceiver>(stream, sink, stats, receiver::FrameReceiver::Callbacks{});
    // The callback goes to the sink and the sink goes to the receiver, so a strong reference here
    // could keep them alive in a circle. A late callback finds no receiver and just records the
    // ID.
    std::weak_ptr<receiver::FrameReceiver> weakReceiver = frameReceiver;
    auto onPresented = [weakReceiver, &presented](std::uint64_t id, std::uint64_t glass) {
        presented = id;
        if (auto r = weakReceiver.lock()) {
            r->presented(id, glass);
        }
    };
    // The callback is in place before the receiver starts, so that the first frame's presentation
    // is not missed.
    if (gl) {
        renderer->setOnPresented(onPresented);
        driver->start();
    } else {
        memory->setOnPresented(onPresented);
    }
    frameReceiver->start();

    // Acknowledgements and reports come back; drain them.
    std::thread drain([fd = fds[1]] {
        // If nothing read this end, the socket buffer would fill and the receiver's writes could
        // block. The loop ends when read returns 0 or an error, which the socket shutdown below
        // brings about.
        std::vector<char> buffer(1 << 16);
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
    });
    link::HelloMessage hello;
    hello.width = static_cast<std::uint32_t>(work.displayWidth);
    hello.height = static_cast<std::uint32_t>(work.displayHeight);
    const link::Record helloRecord = link::WireFormat::encodeHello(hello);
    writeAll(fds[1], {{const_cast<std::uint8_t*>(helloRecord.data()), helloRecord.size()}});

    // Four bytes per pixel: 256x256 takes 262,144 bytes and a full 3456x2234 frame 30,882,816. The
    // same pixels go out with every frame, so filling them stays out of the measured time.
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(work.rectWidth) * work.rectHeight * 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 7);
    }
    // Let the hello settle before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = threadTimes();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= work.frames; ++i) {
        link::Record header =
            link::WireFormat::encodeFrameUpdate(1, static_cast<std::uint64_t>(i), platform::HostTime::now());
        // The remainder keeps the rectangle inside the display. For small updates, frame 100 lands
        // at x = 3700 % 3201 = 499 and y = 5300 % 1979 = 1342. For full frames the divisor is 1,
        // so the position is 0,0.
        const int x = (i * 37) % (work.displayWidth - work.rectWidth + 1);
        const int y = (i * 53) % (work.displayHeight - work.rectHeight + 1);
        link::Record rect = link::WireFormat::encodeUpdateRect(
            static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
            static_cast<std::uint32_t>(work.rectWidth), static_cast<std::uint32_t>(work.rectHeight));
        // The three parts go out in one gathered write, without joining them in a buffer first.
        // This end of the socket is blocking, so a full buffer holds the loop back to the
        // receiver's pace.
        writeAll(
            fds[1],
            {{header.data(), header.size()}, {rect.data(), rect.size()}, {payload.data(), payload.size()}});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The value is the latest ID and not a count, so the last frame's ID ends the wait even if
    // earlier frames were skipped. After 60 s the figures are taken as they stand.
    while (presented.load() < static_cast<std::uint64_t>(work.frames) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Figures figures;
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto after = threadTimes();
    for (const auto& [name, ns] : after) {
        const auto found = before.find(name);
        figures.cpu[name] = ns - (found != before.end() ? found->second : 0);
    }
    if (presented.load() < static_cast<std::uint64_t>(work.frames)) {
        std::fprintf(stderr, "only %llu of %d frames presented\n",
                     static_cast<unsigned long long>(presented.load()), work.frames);
    }

    // The driver was given the renderer, so it stops before the renderer shuts down.
    if (driver) {
        driver->stop();
    }
    if (renderer) {
        renderer->shutdown();
    }
    if (memory) {
        memory->shutdown();
    }
    stream->close();
    // The shutdown makes the drain thread's read return. The descriptor is closed after the join,
    // so that its number cannot be reused while the thread still reads from it.
    shutdown(fds[1], SHUT_RDWR);
    drain.join();
    close(fds[1]);
    frameReceiver.reset();
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const Workload workloads[] = {
        {"full frames 3456x2234", 3456, 2234, 3456, 2234, static_cast<int>(40 * scale)},
        {"small updates 256x256 on 3456x2234", 3456, 2234, 256, 256, static_cast<int>(600 * scale)},
    };
    std::printf("CPU time per frame on the receiving side (microseconds)\n");
    std::printf("%-36s %-7s %8s %10s %10s %10s %10s\n", "workload", "sink", "frames/s", "receive", "render",
                "gpu queue", "llvmpipe");
    for (const Workload& work : workloads) {
        for (bool gl : {false, true}) {
            const Figures f = run(work, gl);
            // Turns nanoseconds into microseconds per frame: 80,000,000 ns over 40 frames is
            // 2000.0. A name without an entry gives 0.0. The kernel keeps at most 15 characters of
            // a thread name; Orvane.receive has 14.
            const auto per = [&](const char* name) {
                const auto found = f.cpu.find(name);
                return found == f.cpu.end() ? 0.0 : static_cast<double>(found->second) / 1000.0 / work.frames;
            };
            std::printf("%-36s %-7s %8.1f %10.1f %10.1f %10.1f %10.1f\n", work.name, gl ? "gl" : "memory",
                        work.frames / f.seconds, per("Orvane.receive"), per("Orvane.render"),
                        per("Orvane.gpu"), per("llvmpipe workers"));
        }
    }
    return 0;
}
