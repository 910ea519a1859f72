// End to end on one machine: a drawing program on a private headless X server (the headless
// virtual display) draws scroll, typing and full-frame patterns at 120 frames a second with its
// frame number in a corner; the real X11 capture and frame sender send the display over loopback
// TCP to a receiver (host memory, and the OpenGL renderer on offscreen drawables where EGL works);
// the receiver decodes the number of every received frame and of every presented one. Each part
// is a process of its own, so that each one's CPU share can be read from /proc. Per pattern and
// size it prints frames drawn per second (and with nothing capturing), frames delivered per
// second, draw-to-receipt and (OpenGL) draw-to-glass p50/p99 and each process's CPU share.
// Not a test: it prints and exits 0 unless it cannot run at all.
//
// Run: build/release/bench/desktop/bench_desktop [--seconds S] [--size WxH]... [--pattern NAME]...
//                                                 [--receiver memory|gl|gl-smooth]...
//                                                 [--encodings auto|raw] [--link-rate RATE]
// --link-rate puts the receiver in a network namespace of its own, joined to the sender by a veth
// pair shaped with tbf at RATE (root only; skipped with the reason otherwise). MB/s is the wire's; ratio
// is the picture's bytes over the wire's.

#include "DrawingProgram.h"
#include "FrameCounter.h"
#include "Stamps.h"
#include "link/RecordIO.h"
#include "link/SharedSettings.h"
#include "link/SocketAddress.h"
#include "link/TCPListener.h"
#include "link/TCPStream.h"
#include "link/WireEncodings.h"
#include "link/WireFormat.h"
#include "measurement/Percentile.h"
#include "measurement/ReceiverStats.h"
#include "measurement/SenderStats.h"
#include "platform/Error.h"
#include "platform/HostTime.h"
#include "platform/ProcessFigures.h"
#include "platform/SerialQueue.h"
#include "platform/TaskCancellation.h"
#include "receiver/FrameReceiver.h"
#include "receiver/HostMemoryPipeline.h"
#include "sender/FrameSender.h"
#include "sender/ReceiverConnector.h"
#include "sender/ScreenCapturer.h"
#include "sender/x11/HeadlessDisplayPlatform.h"
#include "sender/x11/X11CapturePlatform.h"

#if ORVANE_BENCH_GL
#include "receiver/gl/EglDisplay.h"
#include "receiver/gl/RenderPipeline.h"
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <net/if.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace orvane;
using bench::DrawingProgram;
using bench::FrameCounter;
using bench::Stamps;

namespace {

// Frames a second asked of the drawing program. It is also printed in the heading, so the two
// agree. What the drawing program really managed is worked out afterwards from the stamps.
constexpr double drawRate = 120.0;

// Set by the signal handlers and polled by the loops of the roles; a handler does nothing but
// store to one of them, which is all that can be done there without care. The reset and end flags
// are taken with exchange, so one signal marks one moment, while the stop flag stays set once
// raised.
std::atomic<bool> stopRequested{false};
std::atomic<bool> resetRequested{false};
std::atomic<bool> endRequested{false};

extern "C" void onStopSignal(int) {
    stopRequested = true;
}

extern "C" void onResetSignal(int) {
    resetRequested = true;
}

extern "C" void onEndSignal(int) {
    endRequested = true;
}

// Main calls this before it picks a role, because SIGUSR1 and SIGUSR2 end a process that has no
// handler for them. Handlers do not survive exec, so each child installs its own when it comes
// through main. The flags stay zero, without SA_RESTART, so a blocking system call can return with
// EINTR when one of these signals arrives.
void handleSignals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = onResetSignal;
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = onEndSignal;
    sigaction(SIGUSR2, &action, nullptr);
}

// ---- The drawing program ------------------------------------------------------------------

int drawRole(const std::vector<std::string>& args) {
    // draw DISPLAY AUTHORITY PATTERN WIDTH HEIGHT STAMPS_FD
    const auto pattern = DrawingProgram::parse(args.at(2));
    if (!pattern) {
        std::fprintf(stderr, "unknown pattern %s\n", args.at(2).c_str());
        return 2;
    }
    // The benchmark passes the number of its own stamps descriptor as text. The child inherits the
    // open descriptor through fork and exec, so the same number is valid here and the processes
    // write into the same stamps.
    auto stamps = Stamps::open(std::stoi(args.at(5)));
    DrawingProgram program(args.at(0), args.at(1), *pattern, std::stoi(args.at(3)), std::stoi(args.at(4)));
    program.run(*stamps, drawRate, stopRequested);
    return 0;
}

// ---- The sender: capture and frame sender ---------------------------------------------------

class CaptureToSender {
public:
    // Holds references and owns nothing, so the frame sender and the figures must outlive the
    // capturer that calls this. In sendRole both are made before the capturer, and the capturer is
    // stopped first.
    explicit CaptureToSender(sender::FrameSender& frameSender, measurement::SenderStats& stats)
        : sender_(frameSender)
        , stats_(stats) {}
    void operator()(const sender::CapturedFrame& frame) const {
        // Counted before the frame is handed on, so the captured figure includes frames that the
        // sender may then not send. That is why captured and sent are separate columns.
        stats_.recordCaptured();
        sender_.submit(frame);
    }

private:
    sender::FrameSender& sender_;
    measurement::SenderStats& stats_;
};

int sendRole(const std::vector<std::string>& args) {
    // send DISPLAY AUTHORITY DISPLAY_ID WIDTH HEIGHT PORT SMOOTH ENCODINGS HOST
    const std::uint32_t displayID = static_cast<std::uint32_t>(std::stoul(args.at(2)));
    const int width = std::stoi(args.at(3));
    const int height = std::stoi(args.at(4));
    const auto port = static_cast<std::uint16_t>(std::stoi(args.at(5)));
    // Smooth motion is decided here and not in the receiver's arguments: the sender carries it in
    // its shared settings, and the receiver's loop applies what reaches it.
    link::SharedSettings settings;
    settings.smoothMotion = args.at(6) == "1";
    const std::uint32_t offered = link::WireEncodings::parse(args.at(7)).value_or(0);

    // The receiver must already be listening. The benchmark sees to that by reading the receiver's
    // port line before it starts this role.
    const auto connection = sender::ReceiverConnector::connect(
        link::SocketAddress::resolve(args.at(8), port), 0,
        sender::ReceiverConnector::hello(static_cast<std::uint32_t>(width),
                                         static_cast<std::uint32_t>(height), offered),
        platform::TaskCancellation::none());

    auto stats = std::make_shared<measurement::SenderStats>();
    // Takes the encodings from the connection and not the offered ones, so what is used is what
    // came out of connecting to this receiver.
    sender::FrameSender frameSender(connection.stream, width, height, stats, settings, nullptr, nullptr,
                                    connection.encodings);
    // The sender runs before the capturer starts, so the first captured frame finds it ready.
    frameSender.start();
    auto platform = std::make_shared<sender::x11::X11CapturePlatform>(args.at(0), args.at(1));
    auto queue = std::make_shared<platform::SerialQueue>(platform::SerialQueue::bundleLabel(".capture"));
    auto capturer = sender::ScreenCapturer::create(platform, displayID, width, height,
                                                   CaptureToSender(frameSender, *stats), nullptr, queue);
    capturer->start();
    measurement::SenderSnapshot figures;
    // Polls the flags every 5 ms, so the measured interval starts and ends within about that time
    // of the benchmark's signals. The first snapshot is thrown away on purpose: it closes the
    // warm-up, and the one at the end then covers what came after it.
    while (!stopRequested) {
        if (resetRequested.exchange(false)) {
            stats->snapshot(); // the measured interval starts now
        }
        if (endRequested.exchange(false)) {
            figures = stats->snapshot(); // and ends now
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Keeps the divisions below defined when the interval is zero. With 600 captured frames in an
    // interval of 5 s the line gives 120.000 for the first figure.
    const double interval = std::max(figures.interval, 1e-9);
    // The benchmark reads this line with sscanf, so the word and the order of the four figures
    // (captured, sent, wire bytes, picture bytes, each per second) must stay in step with
    // Bench::run.
    std::printf("sent %.3f %.3f %.0f %.0f\n", static_cast<double>(figures.capturedFrames) / interval,
                static_cast<double>(figures.sentFrames) / interval,
                static_cast<double>(figures.bytes) / interval,
                static_cast<double>(figures.pictureBytes) / interval);
    // Standard output is a pipe here and therefore fully buffered. Without the flush the line
    // would wait until the process exits, behind the stops below, while the benchmark's ten
    // seconds for it run.
    std::fflush(stdout);
    // The capturer stops first, as it is the one that submits frames to the sender.
    capturer->stop();
    frameSender.stop();
    return 0;
}

// ---- The receiver ---------------------------------------------------------------------------

// The receiver's sink as seen by the benchmark: reads the frame number of every frame on its
// way into the real sink, and of every presented frame by its frame ID.
class CounterSink : public receiver::FrameSink {
public:
    // Wraps the real sink and passes each call on, so the receiver works as it would without the
    // benchmark. The stamps are held by reference and must outlive this object.
    CounterSink(std::shared_ptr<receiver::FrameSink> inner, Stamps& stamps)
        : inner_(std::move(inner))
        , stamps_(stamps) {}

    void configure(int width, int height) override { inner_->configure(width, height); }
    receiver::FrameSlotRef acquireSlot() override { return inner_->acquireSlot(); }
    void recycle(const std::vector<receiver::FrameSlotRef>& slots) override { inner_->recycle(slots); }
    void commit(receiver::FrameSlot& slot, std::size_t used, std::size_t bytes) override {
        inner_->commit(slot, used, bytes);
    }

    // Works in three steps whose order matters: read the number from the pixels while the frame is
    // still here, remember it under the frame ID, then move the frame into the real sink. After
    // the move the frame can't be read, and the real sink may report it as presented, which needs
    // the remembered number.
    void submit(receiver::ReceivedFrame frame) override {
        // A frame carries only the rectangles that it updates, so a pixel is looked up in them and
        // there is none when no rectangle covers it. A frame whose number can't be decoded gets no
        // receipt stamp but still goes on to the real sink.
        const auto number = FrameCounter::decode([&frame](int x, int y) -> std::optional<std::uint32_t> {
            for (const receiver::ReceivedRect& r : frame.rects) {
                if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) {
                    // Rows of a rectangle are packed without padding, four bytes to a pixel. For a
                    // rectangle at (10, 20) that is 100 wide, pixel (13, 22) lies (2 * 100 + 3) *
                    // 4 = 812 bytes after the rectangle's offset.
                    const std::uint8_t* p =
                        frame.slot->contents() + r.offset + ((y - r.y) * r.width + (x - r.x)) * 4;
                    // The first byte becomes the lowest, so 0x11, 0x22, 0x33 in memory give
                    // 0x332211. The fourth byte is left out.
                    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
                }
            }
            return std::nullopt;
        });
        if (number) {
            stamps_.received(*number, frame.receivedTime);
        }
        // Stored one higher so that 0 can mean "no number": drawn frame 0 is kept as 1. The entry
        // is written for frames without a number too, otherwise a presentation could pick up the
        // number of the frame that used the entry 65536 frame IDs earlier.
        numbers_[frame.frameID % numbers_.size()] = number ? *number + 1u : 0u;
        inner_->submit(std::move(frame));
    }

    // Presentation is reported by frame ID, which the sender gives, while the stamps go by the
    // number that was drawn. The table filled in submit turns one into the other. It works as long
    // as a frame is presented before 65536 later ones have come in.
    void presented(std::uint64_t frameID, std::uint64_t glassTime) {
        if (const std::uint32_t number = numbers_[frameID % numbers_.size()]; number != 0) {
            stamps_.presented(number - 1, glassTime);
        }
    }

private:
    std::shared_ptr<receiver::FrameSink> inner_;
    Stamps& stamps_;
    // Atomic because the receiving side writes entries while the pipeline's presentation callback
    // reads them, with no lock between them. The length is fixed, since atomics can't be moved to
    // a larger block.
    std::vector<std::atomic<std::uint32_t>> numbers_ = std::vector<std::atomic<std::uint32_t>>(65536);
};

int receiveRole(const std::vector<std::string>& args) {
    // receive SINK STAMPS_FD ENCODINGS INTERFACE (- for loopback); prints "port N", and at the
    // end "pacing MS".
    const std::string kind = args.at(0);
    auto stamps = Stamps::open(std::stoi(args.at(1)));
    const std::uint32_t accepted = link::WireEncodings::parse(args.at(2)).value_or(0);
    std::optional<std::uint32_t> interface;
    if (args.at(3) != "-") {
        // The listener takes an interface index, not a name. The name is looked up in this
        // process's own network namespace, which is where the receiving end of the veth pair
        // lives.
        interface = ::if_nametoindex(args.at(3).c_str());
    }
    auto stats = std::make_shared<measurement::ReceiverStats>();

    std::unique_ptr<receiver::ReceivePipeline> pipeline;
    if (kind == "memory") {
        pipeline = std::make_unique<receiver::HostMemoryPipeline>(stats);
    } else {
#if ORVANE_BENCH_GL
        // Offscreen framebuffers of the frames' size.
        pipeline =
            std::make_unique<receiver::gl::RenderPipeline>(stats, receiver::gl::EglDisplay::surfaceless());
#else
        std::fprintf(stderr, "built without OpenGL\n");
        return 1;
#endif
    }
    std::shared_ptr<receiver::FrameSink> inner = pipeline->frameSink();
    // The frame receiver gets this wrapper in place of the pipeline's own sink, so received frames
    // pass through it on their way to the pipeline.
    auto counted = std::make_shared<CounterSink>(inner, *stamps);

    std::mutex mutex;
    std::condition_variable changed;
    const std::uint32_t encodings = accepted;
    std::shared_ptr<link::TCPStream> connected;
    // Port 0 lets the system choose a free port. The callback keeps the first connection and lets
    // go of later ones, and it shares `connected` with the waiting loop below, hence the lock.
    auto listener = link::TCPListener::create(0, interface, [&](std::shared_ptr<link::TCPStream> stream) {
        std::lock_guard lock(mutex);
        if (!connected) {
            connected = std::move(stream);
            changed.notify_all();
        }
    });
    // Printed once the listener exists, so the sender can connect as soon as the benchmark has the
    // line. The benchmark checks for "port " and takes what follows from the fifth character on:
    // "port 40123" gives 40123.
    std::printf("port %u\n", static_cast<unsigned>(listener->port()));
    std::fflush(stdout);
    {
        std::unique_lock lock(mutex);
        // The wait is cut into 10 ms pieces because a signal handler can't notify a condition
        // variable. This way a stop request is seen even if no sender ever connects.
        while (!connected && !stopRequested) {
            changed.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    // Stopped before a sender came. The benchmark shows this as the receiver ending with status 1.
    if (!connected) {
        return 1;
    }
    receiver::FrameReceiver::Callbacks callbacks;
    // Settings are the pipeline owner's to apply: this thread's, below.
    std::optional<link::SharedSettings> settings;
    // Just puts the settings aside under the lock. If more than one set arrives between two turns
    // of the loop below, the last one replaces the others and is the one applied.
    callbacks.onSettings = [&](const link::SharedSettings& received) {
        std::lock_guard lock(mutex);
        settings = received;
    };
    auto frameReceiver =
        std::make_unique<receiver::FrameReceiver>(connected, counted, stats, callbacks, encodings);
    // The pipeline's callback keeps this plain pointer, and the pipeline lives longer than the
    // frame receiver. That is why the pipeline is shut down before the frame receiver is reset at
    // the end.
    receiver::FrameReceiver* raw = frameReceiver.get();
    // Set before the frame receiver starts, so that the first presentation is reported as well.
    // The wrapper stamps the time for the benchmark, and the frame receiver is told just as it
    // would be without it.
    pipeline->setOnPresented([counted, raw](std::uint64_t id, std::uint64_t glass) {
        counted->presented(id, glass);
        raw->presented(id, glass);
    });
    frameReceiver->start();
    measurement::ReceiverSnapshot figures;
    // The same start and end marks as in the sender's loop, with a shorter sleep, since this
    // thread also applies the settings.
    while (!stopRequested) {
        if (resetRequested.exchange(false)) {
            stats->snapshot(); // the measured interval starts now
        }
        if (endRequested.exchange(false)) {
            figures = stats->snapshot(); // and ends now
        }
        std::optional<link::SharedSettings> apply;
        {
            std::lock_guard lock(mutex);
            // Takes the waiting settings and leaves none in one step under the lock. They are
            // applied after the lock is released, so the callback that delivers settings never
            // waits for the pipeline.
            apply = std::exchange(settings, std::nullopt);
        }
        if (apply) {
            pipeline->applySettings(*apply);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Bench::run looks for this line after its SIGTERM and cuts off the seven characters "pacing
    // ". It is flushed before the shutdown for the same reason as the sender's figures.
    std::printf("pacing %.3f\n", figures.pacing);
    std::fflush(stdout);
    // First the pipeline, which holds the callback into the frame receiver, then the connection,
    // and last the frame receiver itself. Resetting the frame receiver earlier would leave the
    // callback with a dangling pointer.
    pipeline->shutdown();
    connected->close();
    frameReceiver.reset();
    return 0;
}

// ---- The benchmark --------------------------------------------------------------------------

// A program of this benchmark run as a child process (this executable with a role), or none.
class Child {
public:
    // With a network namespace, the program runs in it (through "ip netns exec").
    Child(const std::vector<std::string>& args, bool readOutput, const std::string& netns = "") {
        // Starts whatever file this process was started from, whatever the working directory or
        // the name it was called by.
        std::vector<std::string> all{"/proc/self/exe"};
        if (!netns.empty()) {
            char self[4096] = {};
            // Behind "ip netns exec" the link /proc/self/exe would lead to the ip program, so the
            // real path is worked out here first. readlink adds no terminator, so the string is
            // built from the length it returns.
            const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
            all = {"/usr/sbin/ip", "netns", "exec", netns,
                   std::string(self, length > 0 ? static_cast<std::size_t>(length) : 0)};
        }
        all.insert(all.end(), args.begin(), args.end());
        // The pointers lead into the strings of `all`, which must not change from here to the
        // exec. The list is built before the fork so that the child makes only plain system calls
        // between fork and exec, and execv needs the null at its end.
        std::vector<char*> argv;
        for (auto& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int pipe[2] = {-1, -1};
        // Close-on-exec keeps these ends out of children started later. If one of them held the
        // writing end, reading here would not see the end of the output when its real writer is
        // gone. dup2 clears the mark on the copy that becomes standard output.
        if (readOutput && ::pipe2(pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("Could not make a pipe");
        }
        pid_ = ::fork();
        // An exec that fails ends the child with 127, which wait() reports like an exit status of
        // the program. _exit is used so that the copy of this process does not flush the parent's
        // buffers or run its exit handlers.
        if (pid_ == 0) {
            if (readOutput) {
                ::dup2(pipe[1], 1);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // The parent's copy of the writing end has to go, or readLine would never see the end of
        // the output.
        if (readOutput) {
            ::close(pipe[1]);
            out_ = pipe[0];
        }
        if (pid_ < 0) {
            throw std::runtime_error("Could not start a program");
        }
    }
    ~Child() {
        // A child that was not waited for is killed and reaped here. Bench::run relies on this
        // when it returns early because the receiver did not start, and when an exception passes
        // through it.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Does nothing once the child has been reaped, because the system may by then have given its
    // process ID to another program.
    void signal(int number) const {
        if (!status_) {
            ::kill(pid_, number);
        }
    }
    // Blocks until the child ends and remembers the status, so it can be called again. A child
    // ended by a signal gives 128 plus the signal's number: SIGKILL, number 9, gives 137. An
    // interrupted waitpid is tried again.
    int wait() {
        if (!status_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return *status_;
    }
    // The next line of its output, or none when none came in time.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        // The time limit is for the whole line, not for each piece of it, so the time left is
        // worked out anew on every turn.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // One read can bring several lines. After "a\nb\n" this call returns "a", and the next
            // one returns "b" from the buffer without touching the pipe.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{out_, POLLIN, 0};
            // None also comes back at the end of the output, on an error and when poll is
            // interrupted. Half a line stays in the buffer and is completed by a later call.
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[256];
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got <= 0) {
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    // Empty until the child has been reaped; signal(), wait() and the destructor go by it.
    std::optional<int> status_;
};

// The children of this process with this command name.
std::set<pid_t> childrenNamed(const std::string& name) {
    std::set<pid_t> result;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(dir)) {
            // Entries that are not processes, such as "self", give 0 and are passed over.
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) {
                continue;
            }
            std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The command name stands in parentheses and may itself contain spaces or parentheses,
            // so the first opening and the last closing one mark it. A process that ended in the
            // meantime leaves the text empty and is passed over.
            const auto open = text.find('(');
            const auto close = text.rfind(')');
            if (open == std::string::npos || close == std::string::npos) {
                continue;
            }
            // What follows the name is the state and the parent's ID. From "123 (Xvfb) S 45 ..."
            // the text after ") " starts with "S 45", so the parent is 45.
            std::istringstream rest(text.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == ::getpid() && text.substr(open + 1, close - open - 1) == name) {
                result.insert(pid);
            }
        }
        ::closedir(dir);
    }
    return result;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The receiver in a network namespace of its own, joined to the sender's (the initial one: the
// capture reaches the X server through its abstract socket, which belongs to that namespace) by a
// veth pair whose both ends send through a tbf qdisc at the rate. Needs root (and iproute2).
class ShapedLink {
public:
    // Empty when it cannot be made, with the reason in `problem`.
    static std::unique_ptr<ShapedLink> create(const std::string& rate, std::string& problem) {
        if (::geteuid() != 0) {
            problem = "--link-rate needs root (network namespaces, veth, tc)";
            return nullptr;
        }
        // If a step of the setup fails, the object is destroyed on return, and its destructor
        // removes the namespace with whatever had been put in it by then.
        auto link = std::unique_ptr<ShapedLink>(new ShapedLink(rate));
        if (!link->setUp()) {
            problem = "the shaped link could not be made (ip netns, veth, tc tbf rate " + rate + ")";
            return nullptr;
        }
        return link;
    }
    // Deleting the namespace deletes the pair with it.
    ~ShapedLink() { run("ip netns del " + receiverNs + " 2>/dev/null"); }

    const std::string receiverNs;
    const std::string receiverInterface;
    const std::string senderAddress;
    const std::string receiverAddress;

private:
    // Names and addresses are made from the process ID, so that runs side by side get different
    // ones. The remainder by 100000 keeps the interface names to eight characters at most, within
    // Linux's limit of 15. The remainder by 250 is a valid part of an address: process 12345 gets
    // 95.
    explicit ShapedLink(std::string rate)
        : receiverNs("orvane-bench-r" + std::to_string(::getpid()))
        , receiverInterface("ovr" + std::to_string(::getpid() % 100000))
        , senderAddress("10.227." + std::to_string(::getpid() % 250) + ".1")
        , receiverAddress("10.227." + std::to_string(::getpid() % 250) + ".2")
        , senderInterface_("ovs" + std::to_string(::getpid() % 100000))
        , rate_(std::move(rate)) {}

    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

    bool setUp() {
        const std::string shape =
            " root tbf rate " + rate_ + " burst " + std::to_string(burstBytes()) + " latency 10ms";
        // Each step needs the ones before it, and the chain stops at the first that fails. The
        // qdisc goes on both ends because tbf shapes just what an interface sends; with one end
        // alone, the other direction would run unshaped.
        return run("ip netns add " + receiverNs) &&
               run("ip link add " + senderInterface_ + " type veth peer name " + receiverInterface +
                   " netns " + receiverNs) &&
               run("ip addr add " + senderAddress + "/24 dev " + senderInterface_) &&
               run("ip -n " + receiverNs + " addr add " + receiverAddress + "/24 dev " + receiverInterface) &&
               run("ip link set " + senderInterface_ + " up") &&
               run("ip -n " + receiverNs + " link set " + receiverInterface + " up") &&
               run("ip -n " + receiverNs + " link set lo up") &&
               run("tc qdisc add dev " + senderInterface_ + shape) &&
               run("tc -n " + receiverNs + " qdisc add dev " + receiverInterface + shape);
    }

    // The bucket holds a millisecond at the rate, and no less than 64 KiB.
    long long burstBytes() const {
        // atof stops at the unit, which then sets the scale. A rate of 1gbit gives 1e9 / 8 / 1000
        // = 125000 bytes, while 100mbit gives 12500 and is raised to 65536.
        double bits = std::atof(rate_.c_str());
        if (rate_.find("gbit") != std::string::npos) {
            bits *= 1e9;
        } else if (rate_.find("mbit") != std::string::npos) {
            bits *= 1e6;
        }
        return std::max(64LL * 1024, static_cast<long long>(bits / 8 / 1000));
    }

    const std::string senderInterface_;
    const std::string rate_;
};

struct Spread {
    double p50 = 0;
    double p99 = 0;
};

// Takes a copy, since sorting would otherwise reorder the caller's values. No values give zeros,
// as for the glass times of the memory receiver.
Spread spreadOf(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    return {measurement::percentile(values, 0.5), measurement::percentile(values, 0.99)};
}

// Both OpenGL kinds start the same receiver. They differ in the smooth motion flag given to the
// sender, which reaches the receiver with the shared settings.
enum class ReceiverKind { memory, gl, glSmooth };

std::string_view nameOf(ReceiverKind kind) {
    switch (kind) {
    case ReceiverKind::memory:
        return "memory";
    case ReceiverKind::gl:
        return "gl";
    case ReceiverKind::glSmooth:
        return "gl-smooth";
    }
    return "?";
}

// `ran` says whether the figures were measured, and `failure` says what went wrong. Both can be
// set: a sender that ends with an error still leaves a measured row, and the reason is printed
// behind it.
struct Result {
    bool ran = false;
    std::string failure;
    double drawn = 0;     // per second
    double delivered = 0; // distinct frame numbers received, per second
    double presented = 0;
    Spread receipt; // ms
    Spread glass;
    double pacing = 0;                                              // ms, as the receiver reports it
    double captured = 0, sent = 0, bytes = 0;                       // per second, as the sender counts them
    double pictureBytes = 0;                                        // per second, the same updates raw
    double cpuServer = 0, cpuDraw = 0, cpuSend = 0, cpuReceive = 0; // percent of one core
};

// Owns the virtual display, so it has to live as long as the runs on it. `server` is the X
// server's process, needed for its CPU share, and stays -1 when it was not found.
struct Display {
    std::unique_ptr<sender::PlatformVirtualDisplay> display;
    sender::DisplayConnection connection;
    pid_t server = -1;
    int width = 0;
    int height = 0;
};

// Does the runs one after another on one set of stamps, which each run clears first. The shaped
// link is borrowed and null for loopback, and benchmark() keeps it alive longer than this object.
class Bench {
public:
    Bench(double seconds, std::string encodings, const ShapedLink* link)
        : seconds_(seconds)
        , encodings_(std::move(encodings))
        , link_(link) {}

    // Without a kind, just the drawing program runs, which gives the rate with nothing capturing.
    // Otherwise the receiver starts first, because the sender needs its port, and the drawing
    // comes last. The figures come from two places: the children's printed lines and the shared
    // stamps.
    Result run(const Display& display, DrawingProgram::Pattern pattern, std::optional<ReceiverKind> kind) {
        Result result;
        stamps_->clear();
        std::unique_ptr<Child> receiving;
        std::unique_ptr<Child> sending;
        if (kind) {
            receiving = std::make_unique<Child>(
                std::vector<std::string>{"receive", *kind == ReceiverKind::memory ? "memory" : "gl",
                                         std::to_string(stamps_->fd()), encodings_,
                                         link_ ? link_->receiverInterface : "-"},
                true, link_ ? link_->receiverNs : "");
            const auto portLine = receiving->readLine(std::chrono::seconds(20));
            if (!portLine || portLine->rfind("port ", 0) != 0) {
                result.failure = "the receiver did not start";
                return result;
            }
            sending = std::make_unique<Child>(
                std::vector<std::string>{"send", display.connection.name, display.connection.authorityFile,
                                         std::to_string(display.display->displayID()),
                                         std::to_string(display.width), std::to_string(display.height),
                                         portLine->substr(5), *kind == ReceiverKind::glSmooth ? "1" : "0",
                                         encodings_, link_ ? link_->receiverAddress : "127.0.0.1"},
                true);
        }
        Child drawing({"draw", display.connection.name, display.connection.authorityFile,
                       std::string(DrawingProgram::name(pattern)), std::to_string(display.width),
                       std::to_string(display.height), std::to_string(stamps_->fd())},
                      false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // warm up
        // CPU seconds used so far by the X server, the drawing, the sender and the receiver, in
        // that order; the shares come from the difference of two readings. Both are taken while
        // the drawing, sender and receiver have not been waited for, as a reaped process has no
        // entry in /proc.
        const auto cpu = [&] {
            return std::array<double, 4>{platform::testing::cpuSeconds(display.server),
                                         platform::testing::cpuSeconds(drawing.pid()),
                                         sending ? platform::testing::cpuSeconds(sending->pid()) : 0.0,
                                         receiving ? platform::testing::cpuSeconds(receiving->pid()) : 0.0};
        };
        if (receiving) {
            // The children must have their handlers by now, since this signal would otherwise end
            // them. The receiver has shown it by printing its port, and the sender has had the
            // warm-up for it.
            receiving->signal(SIGUSR1);
            sending->signal(SIGUSR1);
        }
        // These two times later pick the frames to count, so they have to be on the same clock as
        // the drawing stamps. They are in nanoseconds.
        const std::uint64_t start = platform::HostTime::now();
        const auto cpuStart = cpu();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds_));
        const std::uint64_t end = platform::HostTime::now();
        const auto cpuEnd = cpu();
        if (receiving) {
            // Sent before the drawing stops, so that the quiet time afterwards does not lower the
            // children's rates.
            receiving->signal(SIGUSR2);
            sending->signal(SIGUSR2);
        }
        // Drawing ends first and the other two go on for half a second. A frame drawn just before
        // the end can still be received and presented, and is not counted as lost.
        drawing.signal(SIGTERM);
        drawing.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the last frames arrive
        if (receiving) {
            receiving->signal(SIGTERM);
            if (const auto line = receiving->readLine(std::chrono::seconds(10));
                line && line->rfind("pacing ", 0) == 0) {
                result.pacing = std::stod(line->substr(7));
            }
            sending->signal(SIGTERM);
            if (const auto line = sending->readLine(std::chrono::seconds(10));
                line && line->rfind("sent ", 0) == 0) {
                std::sscanf(line->c_str(), "sent %lf %lf %lf %lf", &result.captured, &result.sent,
                            &result.bytes, &result.pictureBytes);
            }
            if (const int status = sending->wait(); status != 0) {
                result.failure = "the sender ended with status " + std::to_string(status);
            }
            // When both children ended badly, the receiver's status replaces the sender's, so one
            // reason is printed.
            if (const int status = receiving->wait(); status != 0) {
                result.failure = "the receiver ended with status " + std::to_string(status);
            }
        }

        const double interval = static_cast<double>(end - start) / 1e9;
        std::int64_t drawn = 0, delivered = 0, presented = 0;
        std::vector<double> receipt, glass;
        for (std::uint32_t frame = 0; frame < Stamps::capacity; ++frame) {
            const std::uint64_t at = stamps_->drawnAt(frame);
            // A frame belongs to the run by when it was drawn, not by when it arrived, so warm-up
            // frames are left out and late arrivals are kept. A stamp of 0 lies before the start
            // and is skipped.
            if (at < start || at > end) {
                continue;
            }
            ++drawn;
            if (const std::uint64_t received = stamps_->receivedAt(frame); received != 0) {
                ++delivered;
                // Nanoseconds to milliseconds: drawn at 2000000000 and received at 2004500000
                // gives 4.5. The subtraction is done in doubles, because unsigned values would
                // wrap around if the order were ever reversed.
                receipt.push_back((static_cast<double>(received) - static_cast<double>(at)) / 1e6);
            }
            if (const std::uint64_t shown = stamps_->presentedAt(frame); shown != 0) {
                ++presented;
                glass.push_back((static_cast<double>(shown) - static_cast<double>(at)) / 1e6);
            }
        }
        result.ran = true;
        // Rates are over the time really slept, not the time asked for: 600 frames in 5 s are 120.
        // CPU shares use the same interval, so 2.5 CPU seconds in 5 s are 50 percent of one core.
        result.drawn = static_cast<double>(drawn) / interval;
        result.delivered = static_cast<double>(delivered) / interval;
        result.presented = static_cast<double>(presented) / interval;
        result.receipt = spreadOf(receipt);
        result.glass = spreadOf(glass);
        result.cpuServer = (cpuEnd[0] - cpuStart[0]) / interval * 100;
        result.cpuDraw = (cpuEnd[1] - cpuStart[1]) / interval * 100;
        result.cpuSend = (cpuEnd[2] - cpuStart[2]) / interval * 100;
        result.cpuReceive = (cpuEnd[3] - cpuStart[3]) / interval * 100;
        return result;
    }

private:
    double seconds_;
    std::string encodings_;
    const ShapedLink* link_;
    // Created once and given to the children by descriptor number, so what they stamp can be read
    // here after they have ended.
    std::unique_ptr<Stamps> stamps_ = Stamps::create();
};

std::optional<Display> openDisplay(int width, int height) {
    sender::VirtualDisplayDescriptor descriptor;
    descriptor.queue =
        std::make_shared<platform::SerialQueue>(platform::SerialQueue::bundleLabel(".virtual-display"));
    descriptor.name = "Orvane";
    descriptor.maxPixelsWide = static_cast<std::uint32_t>(width);
    descriptor.maxPixelsHigh = static_cast<std::uint32_t>(height);
    // The X server's process ID is found by comparison: the Xvfb child that is there after the
    // display was made but was not there before. A display that is still open therefore can't be
    // mistaken for the new one.
    const std::set<pid_t> before = childrenNamed("Xvfb");
    sender::x11::HeadlessDisplayPlatform backend;
    Display result;
    result.display = backend.createDisplay(descriptor, platform::TaskCancellation::none());
    if (!result.display) {
        return std::nullopt;
    }
    result.connection = result.display->connection();
    result.width = width;
    result.height = height;
    for (pid_t pid : childrenNamed("Xvfb")) {
        if (before.count(pid) == 0) {
            result.server = pid;
        }
    }
    return result;
}

// The widths here must match the row format in printRow. The receipt column, for instance, is 15
// wide: 6 for p50, a space and 8 for p99.
void printHeader() {
    std::printf("%-10s %-7s %-10s %7s %7s %9s %7s %6s %6s %13s %15s %11s %15s %6s  %s\n", "size", "pattern",
                "receiver", "drawn/s", "alone/s", "captured/s", "sent/s", "MB/s", "ratio", "delivered/s",
                "receipt ms", "presented/s", "glass ms", "pacing",
                "CPU % X server / drawing / sender / receiver");
    std::printf("%-10s %-7s %-10s %7s %7s %9s %7s %6s %6s %13s %15s %11s %15s %6s\n", "", "", "", "", "", "",
                "", "wire", "", "(of drawn)", "p50     p99", "(of recv.)", "p50     p99", "ms");
}

// `alone` is the drawing rate of the same pattern without capture, printed beside the rate with
// it, so the cost of capturing to the drawing program shows. A run that was not measured prints
// its reason in place of the figures.
void printRow(const Display& display, DrawingProgram::Pattern pattern, std::string_view receiver,
              const Result& r, double alone) {
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", display.width, display.height);
    if (!r.ran) {
        std::printf("%-10s %-7s %-10s %s\n", size, std::string(DrawingProgram::name(pattern)).c_str(),
                    std::string(receiver).c_str(), r.failure.c_str());
        return;
    }
    const bool gl = receiver != "memory";
    char delivered[32], presented[32], glass[32], pacing[16];
    // The share in parentheses is of the frames drawn: 118 delivered of 120 drawn shows 118.0
    // (0.98). For presented frames it is of those delivered. Either share is 0 when there is
    // nothing to divide by.
    std::snprintf(delivered, sizeof delivered, "%6.1f (%.2f)", r.delivered,
                  r.drawn > 0 ? r.delivered / r.drawn : 0);
    // The memory receiver presents nothing, so its format is a bare dash. printf ignores arguments
    // that the format does not use.
    std::snprintf(presented, sizeof presented, gl ? "%5.1f (%.2f)" : "-", r.presented,
                  r.delivered > 0 ? r.presented / r.delivered : 0);
    std::snprintf(glass, sizeof glass, gl ? "%6.2f %7.2f" : "-", r.glass.p50, r.glass.p99);
    std::snprintf(pacing, sizeof pacing, gl ? "%.2f" : "-", r.pacing);
    std::printf(
        "%-10s %-7s %-10s %7.1f %7.1f %9.1f %7.1f %6.0f %6.2f %13s %6.2f %8.2f %11s %15s %6s  %5.1f / "
        "%5.1f / %5.1f / "
        "%5.1f%s%s\n",
        size, std::string(DrawingProgram::name(pattern)).c_str(), std::string(receiver).c_str(), r.drawn,
        alone, r.captured, r.sent, r.bytes / 1e6, r.bytes > 0 ? r.pictureBytes / r.bytes : 0.0, delivered,
        r.receipt.p50, r.receipt.p99, presented, glass, pacing, r.cpuServer, r.cpuDraw, r.cpuSend,
        r.cpuReceive, r.failure.empty() ? "" : "  ", r.failure.c_str());
    std::fflush(stdout);
}

// Options that can be repeated add to their lists, and the defaults below are used for a list that
// stayed empty. Wrong arguments return 2, whereas a link that can't be made counts as skipped and
// returns 0.
int benchmark(const std::vector<std::string>& args) {
    double seconds = 5;
    std::vector<std::pair<int, int>> sizes;
    std::vector<DrawingProgram::Pattern> patterns;
    std::vector<ReceiverKind> receivers;
    std::string encodings = "auto";
    std::optional<std::string> linkRate;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that stands last without its value matches none of the branches below and ends
        // in the usage text.
        const bool hasValue = i + 1 < args.size();
        if (a == "--seconds" && hasValue) {
            // Never less than a second; text that is not a number reads as 0 and so becomes 1 too.
            seconds = std::max(1.0, std::atof(args[++i].c_str()));
        } else if (a == "--size" && hasValue) {
            int w = 0, h = 0;
            if (std::sscanf(args[++i].c_str(), "%dx%d", &w, &h) != 2 || w < 300 || h < 100 || w > 8192 ||
                h > 8192) {
                std::fprintf(stderr, "bench_desktop: --size WxH, at least 300x100\n");
                return 2;
            }
            sizes.emplace_back(w, h);
        } else if (a == "--pattern" && hasValue) {
            const auto p = DrawingProgram::parse(args[++i]);
            if (!p) {
                std::fprintf(stderr, "bench_desktop: --pattern scroll|typing|full|text|photo\n");
                return 2;
            }
            patterns.push_back(*p);
        } else if (a == "--encodings" && hasValue) {
            encodings = args[++i];
            // Parsed here just to reject a bad value early. The text itself is passed to the
            // sender and receiver, which parse it again.
            if (!link::WireEncodings::parse(encodings)) {
                std::fprintf(stderr, "bench_desktop: --encodings auto|raw\n");
                return 2;
            }
        } else if (a == "--link-rate" && hasValue) {
            linkRate = args[++i];
            // The rate is put into shell commands by ShapedLink, so nothing but digits, a dot and
            // the letters of the units gets through, and the number must be above zero.
            if (linkRate->find_first_not_of("0123456789.kmgbit") != std::string::npos ||
                !(std::atof(linkRate->c_str()) > 0)) {
                std::fprintf(stderr, "bench_desktop: --link-rate RATE, for example 1gbit or 10gbit\n");
                return 2;
            }
        } else if (a == "--receiver" && hasValue) {
            const std::string& name = args[++i];
            if (name == "memory") {
                receivers.push_back(ReceiverKind::memory);
            } else if (name == "gl") {
                receivers.push_back(ReceiverKind::gl);
            } else if (name == "gl-smooth") {
                receivers.push_back(ReceiverKind::glSmooth);
            } else {
                std::fprintf(stderr, "bench_desktop: --receiver memory|gl|gl-smooth\n");
                return 2;
            }
        } else {
            std::fprintf(stderr,
                         "usage: bench_desktop [--seconds S] [--size WxH]... [--pattern "
                         "scroll|typing|full|text|photo]...\n"
                         "                     [--receiver memory|gl|gl-smooth]... [--encodings auto|raw]\n"
                         "                     [--link-rate RATE]\n");
            return 2;
        }
    }
    if (sizes.empty()) {
        sizes = {{1728, 1117}, {3456, 2234}};
    }
    if (patterns.empty()) {
        patterns = {DrawingProgram::Pattern::scroll, DrawingProgram::Pattern::text,
                    DrawingProgram::Pattern::typing, DrawingProgram::Pattern::full,
                    DrawingProgram::Pattern::photo};
    }
    if (receivers.empty()) {
        receivers = {ReceiverKind::memory};
#if ORVANE_BENCH_GL
        receivers.push_back(ReceiverKind::gl);
        receivers.push_back(ReceiverKind::glSmooth);
#endif
    }
    // Declared before the bench, which keeps a plain pointer to it, so it is destroyed after the
    // bench. Its destructor then removes the namespace when the benchmark returns.
    std::unique_ptr<ShapedLink> shaped;
    if (linkRate) {
        std::string problem;
        shaped = ShapedLink::create(*linkRate, problem);
        if (!shaped) {
            std::printf("bench_desktop: skipped: %s\n", problem.c_str());
            return 0;
        }
    }
    const std::string road =
        shaped ? "TCP over a veth pair shaped to " + *linkRate + " (tbf)" : "loopback TCP";
    std::printf(
        "Orvane desktop benchmark: drawing at %.0f fps on a headless X server, X11 capture, frame "
        "sender,\n%s, receiver; encodings %s; %.1f s per run after 1.5 s of warm-up; %u CPUs, load %s\n\n",
        drawRate, road.c_str(), encodings.c_str(), seconds, std::thread::hardware_concurrency(),
        loadAverage().c_str());
    printHeader();
    Bench bench(seconds, encodings, shaped.get());
    for (const auto& [width, height] : sizes) {
        // Each size has an X server of its own, which lives for this turn of the loop. A size
        // whose server does not start is skipped and the others still run.
        const auto display = openDisplay(width, height);
        if (!display) {
            std::printf("%dx%d: the headless X server did not start\n", width, height);
            continue;
        }
        for (DrawingProgram::Pattern pattern : patterns) {
            // Measured once for each pattern and size, then printed beside each receiver's row.
            const Result alone = bench.run(*display, pattern, std::nullopt);
            for (ReceiverKind kind : receivers) {
                printRow(*display, pattern, nameOf(kind), bench.run(*display, pattern, kind), alone.drawn);
            }
        }
    }
    std::printf("\nload at the end %s\n", loadAverage().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Comes before the choice of role, so that a child can take the benchmark's signals from early
    // on.
    handleSignals();
    try {
        // The first word tells a child, started by Child from this same executable, from a
        // benchmark run. It is then removed, so the roles count their arguments from 0.
        if (!args.empty() && (args[0] == "draw" || args[0] == "send" || args[0] == "receive")) {
            const std::string role = args[0];
            args.erase(args.begin());
            if (role == "draw") {
                return drawRole(args);
            }
            if (role == "send") {
                return sendRole(args);
            }
            return receiveRole(args);
        }
        return benchmark(args);
    } catch (const std::exception& error) {
        // A missing or malformed role argument also ends here, since at() and stoi throw. In a
        // child the 1 returned is the status that Bench::run reports.
        std::fprintf(stderr, "bench_desktop: %s\n", error.what());
        return 1;
    }
}
