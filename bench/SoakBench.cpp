// A soak run: orvane-link's synthetic scroll at 3456 × 2234 and 120 frames a second into a
// receiver with each sink at once (memory and gl), for half an hour unless told otherwise,
// with what every process holds (resident memory, descriptors, threads) and how many frames
// got through sampled once a minute. Figures that grow from one sample to the next, minute
// after minute, are a leak; flat ones are the goal.
//
// Run: build/release/bench/bench_soak [--minutes M] [--sinks memory,gl] [--size WxH] [--fps N]
// (the gl sink wants LIBGL_ALWAYS_SOFTWARE=1 where there is no GPU). It always exits 0.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// orvane-link as a child with its stdout collected line by line.
class Child {
public:
    explicit Child(std::vector<std::string> arguments) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> all{ORVANE_LINK_TOOL};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, ORVANE_LINK_TOOL, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        reader_ = std::thread([this, fd = out[0]] { collect(fd); });
    }
    ~Child() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // The lines printed since the last call.
    std::vector<std::string> takeLines() {
        std::lock_guard guard(lock_);
        return std::exchange(lines_, {});
    }
    std::vector<std::string> waitForLines(std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            auto lines = takeLines();
            if (!lines.empty()) {
                return lines;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }
    // SIGTERM (or nothing) and then the exit status; -1 when it had to be killed.
    int end(bool terminate, std::chrono::seconds timeout) {
        if (pid_ <= 0) {
            return -1;
        }
        if (terminate) {
            ::kill(pid_, SIGTERM);
        }
        const auto deadline = Clock::now() + timeout;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) != pid_) {
            if (Clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                ended_ = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    void collect(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::lock_guard guard(lock_);
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        ::close(fd);
    }

    pid_t pid_ = -1;
    bool ended_ = false;
    std::mutex lock_;
    std::vector<std::string> lines_;
    std::thread reader_;
};

struct Holdings {
    double residentMiB = 0;
    double peakMiB = 0;
    int descriptors = 0;
    int threads = 0;
};

int entries(const std::string& path) {
    int count = 0;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count;
}

Holdings holdingsOf(pid_t pid) {
    Holdings h;
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream value(line.substr(line.find(':') + 1));
        double kilobytes = 0;
        if (line.rfind("VmRSS:", 0) == 0 && value >> kilobytes) {
            h.residentMiB = kilobytes / 1024;
        } else if (line.rfind("VmHWM:", 0) == 0 && value >> kilobytes) {
            h.peakMiB = kilobytes / 1024;
        }
    }
    h.descriptors = entries(base + "/fd");
    h.threads = entries(base + "/task");
    return h;
}

// One sink's run: its receiver, the sender feeding it, and what was seen of them.
struct Run {
    std::string sink;
    std::unique_ptr<Child> receiver;
    std::unique_ptr<Child> sender;
    std::vector<Holdings> receiverSamples;
    std::vector<Holdings> senderSamples;
    double receivedFrames = 0;
    double presentedFrames = 0;
    double seconds = 0;
    double latencyP50 = 0;                 // ms, the sender's last interval
    std::vector<double> receivedPerSecond; // per sample
    std::vector<double> presentedPerSecond;
};

void absorbReceiverLines(Run& run) {
    for (const std::string& text : run.receiver->takeLines()) {
        const auto line = nlohmann::json::parse(text, nullptr, false);
        if (!line.is_object() || line.contains("summary") || !line.contains("receivedFrames")) {
            continue;
        }
        run.receivedFrames += line.value("receivedFrames", 0.0);
        run.presentedFrames += line.value("presentedFrames", 0.0);
        run.seconds += line.value("interval", 0.0);
    }
}

void absorbSenderLines(Run& run) {
    for (const std::string& text : run.sender->takeLines()) {
        const auto line = nlohmann::json::parse(text, nullptr, false);
        if (line.is_object()) {
            const auto& figures = line.contains("summary") ? line["summary"] : line;
            run.latencyP50 = figures.value("latencyP50", run.latencyP50);
        }
    }
}

void printSample(int minute, const Run& run) {
    const Holdings& r = run.receiverSamples.back();
    const Holdings& s = run.senderSamples.back();
    std::printf("%6d  %-6s  %9.1f %9.1f %5d %7d   %9.1f %5d %7d   %8.1f %9.1f %8.2f\n", minute,
                run.sink.c_str(), r.residentMiB, r.peakMiB, r.descriptors, r.threads, s.residentMiB,
                s.descriptors, s.threads, run.receivedPerSecond.back(), run.presentedPerSecond.back(),
                run.latencyP50);
    std::fflush(stdout);
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ',')) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

} // namespace

int main(int argc, char** argv) {
    double minutes = 30;
    std::string sinks = "memory,gl";
    std::string size = "3456x2234";
    std::string fps = "120";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--minutes") {
            minutes = std::atof(argv[i + 1]);
        } else if (option == "--sinks") {
            sinks = argv[i + 1];
        } else if (option == "--size") {
            size = argv[i + 1];
        } else if (option == "--fps") {
            fps = argv[i + 1];
        }
    }
    if (!(minutes > 0)) {
        std::fprintf(stderr, "bench_soak: --minutes needs a positive number\n");
        return 0;
    }
    const long totalSeconds = static_cast<long>(minutes * 60);
    std::printf("soak: synthetic scroll %s at %s fps for %.1f minute(s) into the sinks %s\n", size.c_str(),
                fps.c_str(), minutes, sinks.c_str());

    std::vector<Run> runs;
    for (const std::string& sink : split(sinks)) {
        Run run;
        run.sink = sink;
        run.receiver = std::make_unique<Child>(
            std::vector<std::string>{"receive", "--listen", "127.0.0.1:0", "--json", "--sink", sink});
        const auto first = run.receiver->waitForLines(std::chrono::seconds(20));
        const auto line =
            first.empty() ? nlohmann::json() : nlohmann::json::parse(first.front(), nullptr, false);
        if (!line.is_object() || !line.contains("listening")) {
            std::fprintf(stderr, "bench_soak: the %s receiver did not start\n", sink.c_str());
            return 0;
        }
        // A minute longer than the run: the samples stop before the sender does.
        run.sender = std::make_unique<Child>(std::vector<std::string>{
            "send", "--connect", line["listening"].get<std::string>(), "--size", size, "--pattern", "scroll",
            "--fps", fps, "--seconds", std::to_string(totalSeconds + 30), "--json"});
        runs.push_back(std::move(run));
    }

    std::printf("%6s  %-6s  %9s %9s %5s %7s   %9s %5s %7s   %8s %9s %8s\n", "minute", "sink", "recv MiB",
                "recv peak", "fds", "threads", "send MiB", "fds", "threads", "recv fps", "shown fps",
                "p50 ms");
    const auto start = Clock::now();
    const int samples = static_cast<int>(minutes) + 1;
    for (int minute = 0; minute < samples; ++minute) {
        // The first sample after ten seconds of streaming, then one a minute.
        const auto at =
            start + std::chrono::seconds(minute == 0 ? 10 : std::min<long>(minute * 60L, totalSeconds));
        std::this_thread::sleep_until(at);
        for (Run& run : runs) {
            const double received = run.receivedFrames;
            const double presented = run.presentedFrames;
            const double seconds = run.seconds;
            absorbReceiverLines(run);
            absorbSenderLines(run);
            const double interval = std::max(run.seconds - seconds, 1e-9);
            run.receivedPerSecond.push_back((run.receivedFrames - received) / interval);
            run.presentedPerSecond.push_back((run.presentedFrames - presented) / interval);
            run.receiverSamples.push_back(holdingsOf(run.receiver->pid()));
            run.senderSamples.push_back(holdingsOf(run.sender->pid()));
            printSample(minute, run);
        }
    }

    std::printf("\nfrom the first sample (10 s) to the last:\n");
    for (Run& run : runs) {
        const Holdings& r0 = run.receiverSamples.front();
        const Holdings& r1 = run.receiverSamples.back();
        const Holdings& s0 = run.senderSamples.front();
        const Holdings& s1 = run.senderSamples.back();
        // The sender first, so that its end is an orderly one.
        const int senderStatus = run.sender->end(true, std::chrono::seconds(20));
        const int receiverStatus = run.receiver->end(true, std::chrono::seconds(20));
        std::printf(
            "%-6s receiver: resident %+.1f MiB (%.1f -> %.1f, peak %.1f), descriptors %+d, threads %+d; "
            "sender: resident %+.1f MiB, descriptors %+d, threads %+d; %.0f frames received, %.0f "
            "presented; sender exits %d, receiver %d\n",
            run.sink.c_str(), r1.residentMiB - r0.residentMiB, r0.residentMiB, r1.residentMiB, r1.peakMiB,
            r1.descriptors - r0.descriptors, r1.threads - r0.threads, s1.residentMiB - s0.residentMiB,
            s1.descriptors - s0.descriptors, s1.threads - s0.threads, run.receivedFrames, run.presentedFrames,
            senderStatus, receiverStatus);
    }
    return 0;
}
