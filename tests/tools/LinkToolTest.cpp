// orvane-link as processes: a sender against a receiver, malformed options, misbehaving peers.

#include "SenderSnapshotFields.h"
#include "ToolProcess.h"
#include "fakes/CommaLocale.h"
#include "fakes/TestFiles.h"
#include "orvane-link/SyntheticPattern.h"

#include <QImage>
#include <QString>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Every tool run reads its settings from an empty private store, never the user's.
class LinkToolTest : public ::testing::Test {
protected:
    // The variable has to be set before a test body starts its first tool, because a process gets
    // its environment when it starts.
    void SetUp() override {
        config_ = fakes::freshFolder("orvane-tool");
        ::setenv("ORVANE_CONFIG_HOME", config_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(config_); }

    // Tests also put their own files here, such as compiled locales and received pictures, so
    // TearDown clears those away too.
    std::filesystem::path config_;
};

// A receiver on a free port; its first line names the port.
struct Receiver {
    // A constructor cannot use the ASSERT macros, which return from the function with a value-less
    // return. A failed start is therefore recorded with ADD_FAILURE and leaves address empty, and
    // tests check for that before they go on.
    explicit Receiver(std::vector<std::string> extra = {})
        : process(arguments(std::move(extra))) {
        const auto first = process.readLine(20s);
        if (!first) {
            ADD_FAILURE() << "the receiver printed no first line; stderr: " << process.errors();
            return;
        }
        const json line = json::parse(*first);
        address = line.at("listening").get<std::string>();
    }
    // Static because it runs in the initializer list, before the object is complete. The extra
    // options follow the fixed ones.
    static std::vector<std::string> arguments(std::vector<std::string> extra) {
        std::vector<std::string> all{"receive", "--listen", "127.0.0.1:0", "--json"};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    ToolProcess process;
    std::string address;
};

// A line that is not JSON makes json::parse throw and so fails the test. The order of the output
// is kept, which lets callers take the last element as the summary once the process has ended.
std::vector<json> jsonLines(ToolProcess& process) {
    std::vector<json> result;
    for (const std::string& line : process.outputLines()) {
        result.push_back(json::parse(line));
    }
    return result;
}

// The sender runs to its end first, then the receiver is stopped, and its totals must equal the
// sender's count exactly: a lost frame or one counted twice fails the case.
TEST_F(LinkToolTest, SenderAndReceiverAgreeOnEveryFrame) {
    struct Case {
        const char* pattern;
        const char* size;
        bool manyFrames; // still sends its first frame only
    };
    const Case cases[] = {
        {"typing", "640x480", true},
        {"scroll", "800x600", true},
        {"full", "320x200", true},
        {"still", "640x480", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // The 60 seconds only bound a run that goes wrong; SIGTERM ends the receiver much earlier.
        Receiver receiver({"--seconds", "60"});
        ASSERT_FALSE(receiver.address.empty());
        ToolProcess sender({"send", "--connect", receiver.address, "--size", c.size, "--pattern", c.pattern,
                            "--fps", "60", "--seconds", "2.2", "--json"});
        ASSERT_EQ(sender.wait(30s), 0) << sender.errors();
        const std::vector<json> lines = jsonLines(sender);
        ASSERT_GE(lines.size(), 3u) << sender.output(); // two one-second lines and the summary
        // The last line is the summary and is left out here. Writing i + 1 < size rather than i <
        // size - 1 also keeps the unsigned arithmetic from wrapping on an empty list. With three
        // lines, i takes the values 0 and 1.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            for (const std::string& field : senderSnapshotFields) {
                EXPECT_TRUE(lines[i].contains(field)) << field << " missing in " << lines[i].dump();
            }
        }
        ASSERT_TRUE(lines.back().contains("summary")) << lines.back().dump();
        const json summary = lines.back()["summary"];
        const std::int64_t sent = summary["sentFrames"].get<std::int64_t>();
        if (c.manyFrames) {
            // 2.2 s at 60 frames a second is nominally 132 frames, so 30 still passes on a slow
            // machine.
            EXPECT_GT(sent, 30) << summary.dump();
        } else {
            EXPECT_EQ(sent, 1) << summary.dump();
        }
        EXPECT_GT(summary["latencyP50"].get<double>(), 0) << summary.dump();
        EXPECT_GT(summary["latencyMax"].get<double>(), 0) << summary.dump();
        // Captured frames may exceed sent ones, but a sent frame must have been captured first.
        EXPECT_GE(summary["capturedFrames"].get<std::int64_t>(), sent);
        // The receiver's reports came back: it presented frames in the intervals it reported.
        bool displayReported = false;
        for (const json& line : lines) {
            // The figure stands at the top level of an interval line and inside "summary" on the
            // last one, so both places are read. A missing field counts as 0.
            displayReported =
                displayReported || line.value("displayPresentedFPS", 0.0) > 0 ||
                (line.contains("summary") && line["summary"].value("displayPresentedFPS", 0.0) > 0);
        }
        // The still pattern sends a single frame, so a positive display rate is not demanded of
        // it.
        EXPECT_TRUE(displayReported || !c.manyFrames);

        // On SIGTERM the receiver is expected to finish in order: it prints its summary as the
        // last line and exits with 0.
        receiver.process.signal(SIGTERM);
        ASSERT_EQ(receiver.process.wait(30s), 0) << receiver.process.errors();
        const std::vector<json> received = jsonLines(receiver.process);
        ASSERT_GE(received.size(), 2u);
        ASSERT_TRUE(received.back().contains("summary")) << received.back().dump();
        EXPECT_EQ(received.back()["summary"]["receivedFrames"].get<std::int64_t>(), sent)
            << "receiver: " << received.back().dump() << "\nsender: " << summary.dump();
        EXPECT_EQ(received.back()["summary"]["presentedFrames"].get<std::int64_t>(), sent);
    }
}

// The two time limits are far apart, 1.5 s against 60 s, so the sender's end can be put down to
// the receiver leaving.
TEST_F(LinkToolTest, ReceiverEndsAfterItsSecondsAndTheSenderReportsTheEnd) {
    Receiver receiver({"--seconds", "1.5"});
    ASSERT_FALSE(receiver.address.empty());
    ToolProcess sender({"send", "--connect", receiver.address, "--size", "320x240", "--pattern", "typing",
                        "--seconds", "60"});
    // The receiver is waited for first, since its exit is what closes the connection; the sender's
    // 15 s start counting after that.
    ASSERT_EQ(receiver.process.wait(30s), 0) << receiver.process.errors();
    // The connection ends early for the sender: exit 1 with the error on stderr, well before 60 s.
    ASSERT_EQ(sender.wait(15s), 1) << sender.output();
    const std::string errors = sender.errors();
    // The closing may show up as an orderly end or as a failed call, depending on what the sender
    // was doing, so either wording passes.
    EXPECT_TRUE(errors.find("Connection closed") != std::string::npos ||
                errors.find(" failed: ") != std::string::npos)
        << errors;
}

// Exit code 2 stands for wrong usage and differs from the 1 of a connection that fails. Messages
// belong on standard error, and standard output must stay empty so that a reader of the JSON lines
// gets no stray text.
TEST_F(LinkToolTest, MalformedOptionsExitWithUsage) {
    // Most send cases carry a valid address, so that the option after it is what gets rejected.
    // Port 0 is refused for --connect, although --listen takes it to mean any free port. 99999 is
    // beyond the highest port, 65535.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"frobnicate"},
        {"send"},
        {"send", "--size", "64x64"},
        {"send", "--connect", "127.0.0.1"},
        {"send", "--connect", "127.0.0.1:0", "--size", "64x64"},
        {"send", "--connect", "127.0.0.1:9", "--size", "0x64"},
        {"send", "--connect", "127.0.0.1:9"}, // the synthetic source needs a size
        {"send", "--connect", "127.0.0.1:9", "--size", "64x64", "--pattern", "wavy"},
        {"send", "--connect", "127.0.0.1:9", "--size", "64x64", "--fps", "0"},
        {"send", "--connect", "127.0.0.1:9", "--size", "64x64", "--seconds", "-1"},
        {"send", "--connect", "127.0.0.1:9", "--size", "64x64", "--source", "nowhere"},
        {"send", "--connect", "127.0.0.1:9", "--size", "64x64", "--bogus"},
        {"send", "--connect", "127.0.0.1:9", "--size", "64x64", "stray"},
        {"receive", "--listen", "127.0.0.1:99999"},
        {"receive", "--listen", "192.0.2.77:0"}, // not an address of this machine
        {"receive", "--seconds", "soon"},
        {"receive", "--sink", "nowhere"},
        {"receive", "--json=yes"},
        {"loopback", "--size", "axb"},
        {"loopback", "--pattern"},
    };
    for (const auto& arguments : cases) {
        // The arguments are joined for the failure messages, as the cases have no names of their
        // own.
        std::string shown;
        for (const std::string& a : arguments) {
            shown += a + " ";
        }
        ToolProcess tool(arguments);
        EXPECT_EQ(tool.wait(20s), 2) << shown << "\n" << tool.errors();
        EXPECT_NE(tool.errors().find("orvane-link"), std::string::npos) << shown << "\n" << tool.errors();
        EXPECT_EQ(tool.output(), "") << shown;
    }
}

TEST_F(LinkToolTest, HelpDescribesCommandsSinksAndSources) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"help"}}) {
        ToolProcess tool(arguments);
        ASSERT_EQ(tool.wait(20s), 0);
        const std::string text = tool.output();
        for (const char* expected :
             {"receive [--listen HOST:PORT] [--seconds S] [--json] [--sink NAME]",
              "send --connect HOST:PORT --size WxH", "loopback [--seconds S]", "--pattern",
              "full|scroll|typing|still", "--fps", "memory", "synthetic", "summary"}) {
            EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
        }
    }
    // Help for one command must show that command's options and leave out the usage line of
    // receive.
    ToolProcess one({"send", "--help"});
    ASSERT_EQ(one.wait(20s), 0);
    EXPECT_NE(one.output().find("--connect HOST:PORT"), std::string::npos);
    EXPECT_EQ(one.output().find("receive ["), std::string::npos);
}

TEST_F(LinkToolTest, VersionIsTheProjectVersion) {
    ToolProcess tool({"--version"});
    ASSERT_EQ(tool.wait(20s), 0);
    // The whole output is compared, so an extra word or a missing line end fails.
    // ORVANE_PROJECT_VERSION has to be a string literal or something else that can be appended to
    // a std::string.
    EXPECT_EQ(tool.output(), std::string("orvane-link ") + ORVANE_PROJECT_VERSION + "\n");
    EXPECT_EQ(tool.errors(), "");
}

// A listener in this process that answers each connection in its own way.
class FakePeer {
public:
    // What the peer does after it has tried to read the 32 bytes of the sender's hello.
    enum class Behaviour { answerGarbage, answerText, closeAtOnce, stayQuiet };

    // The thread starts last, when the listener, the port and the behaviour are set, because
    // serve() reads members without a lock. Connections queue from listen() on, so address() can
    // be used as soon as the constructor returns.
    explicit FakePeer(Behaviour behaviour)
        : behaviour_(behaviour) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in the zeroed address is 0, which asks the system for a free one; getsockname
        // then tells which it chose.
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // On Linux, shutting the listener down wakes a blocked accept4 with an error, and serve()
    // returns. The descriptor is closed only after the join; otherwise its number could be reused
    // while the thread still calls accept4 on it.
    ~FakePeer() {
        ::shutdown(listener_, SHUT_RDWR);
        // With stayQuiet this also waits for the other side to close its connection, so the sender
        // should have ended before the peer is destroyed.
        thread_.join();
        ::close(listener_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    // Runs on thread_ and handles one connection at a time; a second one waits in the listen queue
    // until the first is closed. A failing accept4 ends the loop, which is how the destructor
    // stops it.
    void serve() {
        while (true) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            char hello[32];
            std::size_t got = 0;
            // recv may return fewer bytes than asked for, so it is repeated until 32 have arrived
            // or the sender stops. Reading them before answering matters for closeAtOnce too:
            // closing a TCP socket with unread data can send a reset, which the sender would see
            // as a different error from an orderly end.
            while (got < sizeof hello) {
                const ssize_t n = ::recv(connection, hello + got, sizeof hello - got, 0);
                if (n <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            std::uint8_t reply[32] = {};
            switch (behaviour_) {
            case Behaviour::answerGarbage:
                // Bytes 1 to 3 and those after the fourth letter stay zero, so the message has the
                // full length of 32 bytes and a valid type, and is turned down for its magic.
                reply[0] = 2; // a reply's type code, but not its magic
                std::memcpy(reply + 4, "NOPE", 4);
                ::send(connection, reply, sizeof reply, MSG_NOSIGNAL);
                break;
            case Behaviour::answerText:
                // The text is padded with four spaces to exactly 32 characters (24 + 4 + 4), so
                // the copy fills reply and leaves the terminating null behind.
                std::memcpy(reply, "HTTP/1.1 400 Bad Request\r\n\r\n    ", 32);
                ::send(connection, reply, sizeof reply, MSG_NOSIGNAL);
                break;
            case Behaviour::closeAtOnce:
                break;
            case Behaviour::stayQuiet:
                // Keep the connection open until the sender gives up.
                while (::recv(connection, hello, sizeof hello, 0) > 0) {
                }
                break;
            }
            ::close(connection);
        }
    }

    // Set before the thread starts and not changed afterwards, so the thread can read it without a
    // lock.
    Behaviour behaviour_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Declared last, so the members serve() uses are initialized before it and destroyed after it.
    std::thread thread_;
};

TEST_F(LinkToolTest, SenderReportsAPeerThatIsNotOrvane) {
    struct Case {
        FakePeer::Behaviour behaviour;
        std::string error;
    };
    // The first four bytes are read as a little-endian number: "HTTP" is 48 54 54 50 in
    // hexadecimal, which gives 0x50545448, or 1347703880.
    const Case cases[] = {
        {FakePeer::Behaviour::answerGarbage, "The peer is not Orvane"},
        {FakePeer::Behaviour::answerText, "Unexpected message type 1347703880"}, // "HTTP" as a code
        {FakePeer::Behaviour::closeAtOnce, "Connection closed"},
        {FakePeer::Behaviour::stayQuiet, "Connection timed out"}, // the 3 s hello time-out
    };
    for (const Case& c : cases) {
        FakePeer peer(c.behaviour);
        // Taken before the sender starts, so the 10 s include starting the process. They leave
        // room for the 3 s time-out but lie well below the 30 s the sender was asked to run.
        const auto started = std::chrono::steady_clock::now();
        ToolProcess sender({"send", "--connect", peer.address(), "--size", "64x64", "--seconds", "30"});
        ASSERT_EQ(sender.wait(20s), 1) << c.error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.error;
        // Compared as a whole: one line with the reason, without a prefix or a second message.
        EXPECT_EQ(sender.errors(), c.error + "\n");
        EXPECT_EQ(sender.output(), "");
    }
}

TEST_F(LinkToolTest, SenderReportsARefusedConnection) {
    // A port that was free a moment ago: nothing listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 again asks for a free port. The probe is bound but never listens, and it is closed
    // before the sender starts, so a connection to that port is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    ToolProcess sender(
        {"send", "--connect", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "--size", "64x64"});
    // A refused connection is a failure at run time, exit 1, as opposed to exit 2 for malformed
    // options.
    ASSERT_EQ(sender.wait(20s), 1);
    EXPECT_EQ(sender.errors(), "connect failed: Connection refused\n");
}

// Both ends report in the same line here, under "sender" and "receiver", where the send command
// prints its figures at the top level.
TEST_F(LinkToolTest, LoopbackRunsBothEndsInOneProcess) {
    ToolProcess loopback(
        {"loopback", "--seconds", "2.2", "--size", "640x360", "--pattern", "typing", "--json"});
    ASSERT_EQ(loopback.wait(30s), 0) << loopback.errors();
    const std::vector<json> lines = jsonLines(loopback);
    ASSERT_GE(lines.size(), 3u) << loopback.output();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].contains("sender") && lines[i].contains("receiver")) << lines[i].dump();
    }
    const json summary = lines.back().at("summary");
    const std::int64_t sent = summary.at("sender").at("sentFrames").get<std::int64_t>();
    EXPECT_GT(sent, 30);
    // Both ends stop together after 2.2 s, yet a frame counted as sent must also have been
    // received.
    EXPECT_EQ(summary.at("receiver").at("receivedFrames").get<std::int64_t>(), sent) << summary.dump();
    EXPECT_GT(summary.at("sender").at("latencyP50").get<double>(), 0);
}

// On a German desktop the tool reads "--seconds 1.5" and prints its figures with "." as
// everywhere else (its Qt application object adopts the desktop's locale).
TEST_F(LinkToolTest, UnderADecimalCommaLocaleNumbersKeepFullStops) {
    // The locale's files go below config_, so TearDown removes them with everything else. Where
    // they cannot be built the test is skipped, not failed, since that says nothing about the
    // tool.
    const fakes::CommaLocale locale(config_ / "locales");
    if (!locale.ready()) {
        GTEST_SKIP()
            << "localedef or the de_DE locale sources are missing (scripts/install-deps installs them)";
    }
    // LOCPATH tells glibc where to look for compiled locales, and LC_ALL overrides LANG and the
    // other LC_ variables. Both must be set before the tool starts and reads its environment.
    fakes::ScopedEnv path("LOCPATH", locale.folder().c_str());
    fakes::ScopedEnv all("LC_ALL", fakes::commaLocaleName);
    ToolProcess loopback({"loopback", "--seconds", "1.5", "--size", "64x48"});
    ASSERT_EQ(loopback.wait(30s), 0) << loopback.errors();
    const std::string printed = loopback.output();
    EXPECT_TRUE(std::regex_search(printed, std::regex(R"(summary send +\d+\.\d\d s: )"))) << printed;
    EXPECT_TRUE(std::regex_search(printed, std::regex(R"(latency p50 \d+\.\d\d ms)"))) << printed;
    // Looks for a comma directly between two digits: "1,50" would match, while a list such as "3,
    // 4" does not.
    EXPECT_FALSE(std::regex_search(printed, std::regex(R"(\d,\d)"))) << printed;
}

// The number of the frame of `pattern` that the picture in `file` shows, or none.
std::optional<std::uint64_t> frameShown(const std::filesystem::path& file, const SyntheticPattern& pattern,
                                        std::uint64_t lastFrame) {
    // A file that is missing or cannot be decoded gives a null image of size 0x0, which the size
    // check below turns into none.
    const QImage image(QString::fromStdString(file.string()));
    if (image.width() != pattern.width() || image.height() != pattern.height()) {
        return std::nullopt;
    }
    // Whatever format the file was loaded in, this gives one 32-bit value per pixel, 0xffRRGGBB,
    // which can be compared directly.
    const QImage picture = image.convertToFormat(QImage::Format_RGB32);
    // Four bytes a pixel, without padding between rows: 320x200 takes 256000 bytes. The cast comes
    // first so that the product is computed in std::size_t.
    std::vector<std::uint8_t> drawn(static_cast<std::size_t>(pattern.width()) * pattern.height() * 4);
    // The range includes lastFrame. Frames are tried from 0 upwards, so if several look the same,
    // the lowest number is returned.
    for (std::uint64_t frame = 0; frame <= lastFrame; ++frame) {
        pattern.draw(drawn.data(), static_cast<std::size_t>(pattern.width()) * 4,
                     {0, 0, pattern.width(), pattern.height()}, frame);
        // Both loops also test this flag, so a frame is given up at its first differing pixel;
        // that keeps trying many frames affordable.
        bool same = true;
        for (int y = 0; y < pattern.height() && same; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(y));
            for (int x = 0; x < pattern.width() && same; ++x) {
                const std::uint8_t* bgra =
                    drawn.data() + (static_cast<std::size_t>(y) * pattern.width() + x) * 4;
                // The pattern draws blue, green, red and a fourth byte. Bytes 10 20 30 in
                // hexadecimal become 0x302010, the order QImage uses within its value.
                const std::uint32_t rgb =
                    (std::uint32_t{bgra[2]} << 16) | (std::uint32_t{bgra[1]} << 8) | bgra[0];
                // The mask drops the top byte, which is 0xff in RGB32 and has no counterpart in
                // rgb.
                same = (row[x] & 0xFFFFFFu) == rgb;
            }
        }
        if (same) {
            return frame;
        }
    }
    return std::nullopt;
}

// Waits until the tool's standard error holds `text`.
bool errorsShow(ToolProcess& process, const std::string& text) {
    // 1000 tries with 10 ms between them make at least 10 s before it gives up.
    for (int i = 0; i < 1000; ++i) {
        if (process.errors().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// One receiver serves the whole case: a signal before any picture, a signal after a first sender,
// and the end after a second sender.
TEST_F(LinkToolTest, ReceiverWritesWhatArrivedOnSignalAndAtTheEnd) {
    for (const char* sink : {"memory", "gl"}) {
        SCOPED_TRACE(sink);
        // The OpenGL sink draws with Mesa's software renderer, which keeps small allocations for good.
        fakes::ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", "1");
        fakes::ScopedEnv leaks(
            "ASAN_OPTIONS",
            (std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") + ":detect_leaks=0")
                .c_str());
        // Each sink has its own file name, so the check that nothing was written is not misled by
        // the previous round's picture.
        const std::filesystem::path file = config_ / (std::string(sink) + ".png");
        Receiver receiver({"--sink", sink, "--snapshot", file.string(), "--seconds", "60"});
        ASSERT_FALSE(receiver.address.empty()) << receiver.process.errors();

        // Nothing arrived yet: nothing is written.
        receiver.process.signal(SIGUSR1);
        // Waiting for the message first proves that the signal was handled; only then does the
        // missing file mean something.
        ASSERT_TRUE(errorsShow(receiver.process, "no picture received yet")) << receiver.process.errors();
        EXPECT_FALSE(std::filesystem::exists(file));

        const SyntheticPattern still(SyntheticPattern::Kind::still, 320, 200);
        ToolProcess first({"send", "--connect", receiver.address, "--size", "320x200", "--pattern", "still",
                           "--seconds", "1"});
        ASSERT_EQ(first.wait(30s), 0) << first.errors();
        receiver.process.signal(SIGUSR1);
        // The message tells that the file has been written, so it is read only after that.
        ASSERT_TRUE(errorsShow(receiver.process, "wrote the received picture to " + file.string()))
            << receiver.process.errors();
        // With 0 as the last frame, just the first picture of the pattern is compared, and every
        // pixel of it has to match.
        EXPECT_EQ(frameShown(file, still, 0), std::optional<std::uint64_t>(0));

        // A later sender's last picture is written when the receiver ends.
        const SyntheticPattern typing(SyntheticPattern::Kind::typing, 320, 200);
        ToolProcess second({"send", "--connect", receiver.address, "--size", "320x200", "--pattern", "typing",
                            "--fps", "60", "--seconds", "1.2", "--json"});
        ASSERT_EQ(second.wait(30s), 0) << second.errors();
        const std::vector<json> lines = jsonLines(second);
        ASSERT_FALSE(lines.empty());
        // The sender's captured count bounds the search in frameShown, which would otherwise have
        // no end to go by.
        const auto captured = lines.back().at("summary").at("capturedFrames").get<std::uint64_t>();
        receiver.process.signal(SIGTERM);
        ASSERT_EQ(receiver.process.wait(30s), 0) << receiver.process.errors();
        const auto shown = frameShown(file, typing, captured);
        ASSERT_TRUE(shown) << "the picture is no frame of the typing pattern";
        // 1.2 s at 60 frames a second is nominally 72 frames, so a number above 30 shows that the
        // picture was replaced as frames came in.
        EXPECT_GT(*shown, 30u); // one of the last ones, not the first
    }
}

// No sender ever connects, so this covers the interrupt of an idle receiver: still exit 0, and a
// summary that counts 0 frames.
TEST_F(LinkToolTest, ReceiverEndsCleanlyOnInterrupt) {
    Receiver receiver;
    ASSERT_FALSE(receiver.address.empty());
    receiver.process.signal(SIGINT);
    ASSERT_EQ(receiver.process.wait(20s), 0) << receiver.process.errors();
    const std::vector<json> lines = jsonLines(receiver.process);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().contains("summary"));
    EXPECT_EQ(lines.back()["summary"]["receivedFrames"], 0);
}

} // namespace
} // namespace orvane::tools
