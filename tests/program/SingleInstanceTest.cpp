/*
 * Checks how a start of the program learns whether another one already holds the same runtime
 * folder and display, and what the two say to each other over a local socket. The first instance
 * claims on the test's own thread, so later peers are answered only while that thread turns its
 * event loop, which is what the waits through runUntil do. A peer is either a second
 * SingleInstance on a helper thread or a plain QLocalSocket that sends bytes of the test's
 * choosing. Results are read from the outcome of claim, from what the callback received, and from
 * the captured log.
 */
#include "program/SingleInstance.h"

#include "fakes/TestFiles.h"
#include "platform/CapturingLogSink.h"
#include "program/InstanceMessage.h"
#include "program/ProgramTestApplication.h"

#include <QByteArray>
#include <QFile>
#include <QLocalSocket>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::program {
namespace {

using platform::CapturingLogSink;
using platform::LogCategory;
using testing::application;
using testing::runUntil;
using Outcome = SingleInstance::Outcome;

// Tests can share this key without meeting each other's sockets, because each of them makes a
// fresh runtime folder.
const QString key = "x11-:7";

// The mode matters: claim answers `alone` for a folder that gives group or others any access, so
// an ordinary 0755 folder would fail most tests here.
QString folder(const std::string& prefix) {
    return QString::fromStdString(fakes::freshFolder(prefix).string()); // mkdtemp: mode 0700
}

// Looks for a part of a message, so callers can leave out text that varies. Only the app category
// is searched; the same words logged under another category do not count.
bool logged(const CapturingLogSink& sink, const std::string& text) {
    for (const std::string& message : sink.messages(LogCategory::app)) {
        if (message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A later start claims on a thread of its own: it blocks until the first one, on this thread's
// event loop, has answered.
Outcome claimElsewhere(const QString& runtime, const QString& displayKey, const QStringList& arguments) {
    // -1 stands for "no outcome yet" and is outside what the cast of an Outcome may give, so the
    // wait below can tell it from a result. It is atomic because the helper thread writes it while
    // this thread polls.
    std::atomic<int> outcome{-1};
    std::thread later([&] {
        SingleInstance second(runtime, displayKey, {});
        outcome = static_cast<int>(second.claim(arguments));
    });
    // Must come before the join: joining at once would block the event loop on which the first
    // instance answers, and the claim would wait for it in vain. The limit is longer than the 15 s
    // a later start waits for an answer, so a claim that gives up still delivers its outcome.
    runUntil([&] { return outcome.load() >= 0; }, 30000);
    later.join();
    return static_cast<Outcome>(outcome.load());
}

// What the first start answers a peer that sends `bytes` and then waits: the reply, once the
// first one has hung up.
QByteArray answerTo(const QString& socketPath, const QByteArray& bytes) {
    // This peer shares its thread with the instance it talks to, so connecting and reading must go
    // through the event loop; a blocking wait on the socket would keep the other side from
    // running.
    QLocalSocket peer;
    peer.connectToServer(socketPath);
    EXPECT_TRUE(runUntil([&] { return peer.state() == QLocalSocket::ConnectedState; }));
    peer.write(bytes);
    QByteArray reply;
    EXPECT_TRUE(runUntil([&] {
        // Reading inside the condition gathers a reply that arrives in several pieces.
        reply += peer.readAll();
        return peer.state() == QLocalSocket::UnconnectedState;
    }));
    // Bytes still buffered when the connection ended belong to the reply too.
    return reply + peer.readAll();
}

// The key follows the platform in use, not every variable that is set: xcb with both displays
// present gives the X11 one. The screen number is cut off, so ":1.0" and ":1" both give "x11-:1"
// and count as one display. Wayland without a name falls back to wayland-0, and any other platform
// name tested is put before the X11 display as it stands.
TEST(SingleInstance, KeysTheInstanceOnTheDisplay) {
    struct Case {
        const char* platform;
        const char* wayland;
        const char* x11;
        const char* key;
    } cases[] = {
        {"xcb", "", ":1", "x11-:1"},
        {"xcb", "wayland-0", ":1.0", "x11-:1"},
        {"xcb", "", "localhost:10.2", "x11-localhost:10"},
        {"wayland", "wayland-1", ":0", "wayland-wayland-1"},
        {"wayland-egl", "/run/other/wl", "", "wayland-/run/other/wl"},
        {"wayland", "", ":0", "wayland-wayland-0"},
        {"offscreen", "", ":3", "offscreen-:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.wayland + " " + c.x11);
        EXPECT_EQ(SingleInstance::displayKey(c.platform, c.wayland, c.x11), c.key);
    }
}

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheFirst) {
    application();
    const QString runtime = folder("orvane-instance");
    std::vector<QStringList> received;
    SingleInstance first(runtime, key, [&](const QStringList& arguments) { received.push_back(arguments); });
    ASSERT_EQ(first.claim({"orvane"}), Outcome::first);
    EXPECT_TRUE(first.socketPath().startsWith(runtime + "/orvane/"));
    struct stat status {};
    // claim has made this subfolder itself. The mask strips the file type bits, leaving the
    // permissions, which must admit the owner alone.
    ASSERT_EQ(::stat(QFile::encodeName(runtime + "/orvane").constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Two rounds against the same first instance show that it goes on listening after a hand-over,
    // and that a start with nothing but its program name is passed on as well.
    for (const QStringList& arguments :
         {QStringList{"/usr/bin/orvane", "--loopback-test"}, QStringList{"/usr/bin/orvane"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const std::size_t before = received.size();
        EXPECT_EQ(claimElsewhere(runtime, key, arguments), Outcome::handedOver);
        // The outcome seen by the later start does not by itself prove that the callback has run
        // here, so the test waits for exactly one more entry.
        ASSERT_TRUE(runUntil([&] { return received.size() == before + 1; }));
        EXPECT_EQ(received.back(), arguments);
    }
}

// The launcher's token of a later start is left where Qt's Wayland platform takes it for the next
// activation of a window; on X11 it has no use and stays out of the environment.
TEST(SingleInstance, ALaterStartsActivationTokenIsLeftForWaylandOnly) {
    application();
    const QByteArray token = "gnome-shell/Orvane/2871-4-laptop_TIME1234567";
    for (const QString& displayKey : {QString("wayland-wayland-0"), QString("x11-:7")}) {
        SCOPED_TRACE(displayKey.toStdString());
        // Without this the token left by the Wayland round, which comes first, would still be set
        // in the X11 round and fail it.
        qunsetenv("XDG_ACTIVATION_TOKEN");
        const QString runtime = folder("orvane-instance");
        int received = 0;
        SingleInstance first(runtime, displayKey, [&](const QStringList&) { ++received; });
        ASSERT_EQ(first.claim({"orvane"}), Outcome::first);
        EXPECT_EQ(
            answerTo(first.socketPath(), InstanceMessage::encode({"orvane"}, QString::fromLatin1(token))),
            QByteArray(InstanceMessage::accepted));
        ASSERT_TRUE(runUntil([&] { return received == 1; }));
        // An unset variable reads as a null QByteArray, which compares equal to the empty one
        // expected for X11.
        EXPECT_EQ(qgetenv("XDG_ACTIVATION_TOKEN"), displayKey.startsWith("wayland-") ? token : QByteArray());
    }
    // The environment belongs to the whole process, so the token must not leak into tests that run
    // later.
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

// A start of another version, say, whose options the running one does not take: it hears why
// at once instead of waiting for an answer.
TEST(SingleInstance, ALaterStartWhoseArgumentsAreRefusedIsToldWhy) {
    application();
    const QString runtime = folder("orvane-instance");
    int received = 0;
    SingleInstance first(runtime, key, [&](const QStringList&) { ++received; });
    ASSERT_EQ(first.claim({"orvane"}), Outcome::first);
    // Both starts live in this process, so the sink also catches what the later one logs from its
    // helper thread.
    const auto log = CapturingLogSink::install();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(claimElsewhere(runtime, key, {"orvane", "--newer-option"}), Outcome::unanswered);
    // Well inside the 15 s the later start would wait for an answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(logged(*log, "Orvane is already running but did not take this start: unknown option "
                             "\"--newer-option\""));
    // Gives a callback that might still be queued its chance to run; checking for zero at once
    // could pass merely because it was too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 0);
}

// Folder and display key together identify an instance, and a difference in either is enough: the
// second claim shares the folder but not the key, the third the key but not the folder. All three
// are alive at once, so none is first merely because another has gone.
TEST(SingleInstance, OtherDisplaysAndOtherRuntimeFoldersHaveInstancesOfTheirOwn) {
    application();
    const QString runtime = folder("orvane-instance");
    const QString otherRuntime = folder("orvane-instance-other");
    int received = 0;
    const auto count = [&](const QStringList&) { ++received; };
    SingleInstance first(runtime, key, count);
    SingleInstance otherDisplay(runtime, "x11-:8", count);
    SingleInstance otherMachine(otherRuntime, key, count);
    EXPECT_EQ(first.claim({"orvane"}), Outcome::first);
    EXPECT_EQ(otherDisplay.claim({"orvane"}), Outcome::first);
    EXPECT_EQ(otherMachine.claim({"orvane"}), Outcome::first);
    EXPECT_NE(first.socketPath(), otherDisplay.socketPath());
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 0);
}

TEST(SingleInstance, TheSocketGoesWithTheFirstStartAndTheNextOneIsFirstAgain) {
    application();
    const QString runtime = folder("orvane-instance");
    QString path;
    {
        SingleInstance first(runtime, key, {});
        ASSERT_EQ(first.claim({"orvane"}), Outcome::first);
        // Kept outside the scope, as the instance that knows the path is gone when the file is
        // looked for.
        path = first.socketPath();
        EXPECT_TRUE(QFile::exists(path));
    }
    EXPECT_FALSE(QFile::exists(path));
    // Same folder and key as before, so this can be first only because the earlier instance gave
    // up its place.
    SingleInstance next(runtime, key, {});
    EXPECT_EQ(next.claim({"orvane"}), Outcome::first);
}

// A process that crashed leaves its socket file; nothing answers there any more.
TEST(SingleInstance, TakesOverTheSocketOfAStartThatCrashed) {
    application();
    const QString runtime = folder("orvane-instance");
    QString path;
    {
        // Serves only to learn which path claim picks for this folder and key. Its end removes the
        // file, which the bind below needs, since binding to an existing path fails.
        SingleInstance gone(runtime, key, {});
        ASSERT_EQ(gone.claim({"orvane"}), Outcome::first);
        path = gone.socketPath();
    }
    // Plain system calls are used because closing such a descriptor leaves the socket file in
    // place, whereas a QLocalServer removes its file when it closes.
    const int left = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(left, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // Strictly less, so that at least one zero byte of the cleared address remains behind the
    // name.
    ASSERT_LT(static_cast<std::size_t>(name.size()), sizeof address.sun_path);
    std::copy(name.begin(), name.end(), address.sun_path);
    ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(left, 1), 0);
    ::close(left);
    // The state under test: the file exists, but no process listens behind it, so connecting to it
    // is refused.
    ASSERT_TRUE(QFile::exists(path));

    const auto log = CapturingLogSink::install();
    std::vector<QStringList> received;
    SingleInstance next(runtime, key, [&](const QStringList& arguments) { received.push_back(arguments); });
    EXPECT_EQ(next.claim({"orvane"}), Outcome::first);
    EXPECT_TRUE(
        logged(*log, "Removed the socket of an Orvane that is no longer running: " + path.toStdString()));
    // Being first is not enough; the socket that replaced the stale one must also take messages.
    EXPECT_EQ(claimElsewhere(runtime, key, {"orvane", "--log-stderr"}), Outcome::handedOver);
    ASSERT_TRUE(runUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], (QStringList{"orvane", "--log-stderr"}));
}

// Any process of the user can connect: what it sends is read with bounds and must be what a
// start of orvane sends.
TEST(SingleInstance, IgnoresMalformedAndOversizedMessages) {
    application();
    const QString runtime = folder("orvane-instance");
    std::vector<QStringList> received;
    SingleInstance first(runtime, key, [&](const QStringList& arguments) { received.push_back(arguments); });
    ASSERT_EQ(first.claim({"orvane"}), Outcome::first);
    const auto log = CapturingLogSink::install();

    // Accepted when sent alone, as the end of the test shows. Sent twice in one go it is cut off,
    // because bytes follow the first line feed.
    const QByteArray good = InstanceMessage::encode({"orvane", "--loopback-test"});
    // A line read whole is refused with the reason; a peer that sends more is cut off.
    struct Case {
        const char* name;
        QByteArray bytes;
        // Expected in the log in every case, and in the reply too where the peer is answered.
        const char* why;
        bool answered;
    } cases[] = {
        {"not JSON", "hello\n", "not JSON", true},
        {"an unknown option", "{\"arguments\": [\"orvane\", \"--remove\"]}\n", "unknown option", true},
        {"version", InstanceMessage::encode({"orvane", "--version"}), "answered by the start", true},
        {"two messages", good + good, "more follows its line", false},
        {"no line feed, too long", QByteArray(static_cast<qsizetype>(InstanceMessage::maxBytes) + 4096, ' '),
         "longer than 16384 bytes", false},
        {"a long line",
         "{\"arguments\": [\"" + QByteArray(static_cast<qsizetype>(InstanceMessage::maxBytes), 'x') +
             "\"]}\n",
         "longer than 16384 bytes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the lines of the case before, so that a reason found below belongs to this one.
        log->clear();
        const QByteArray reply = answerTo(first.socketPath(), c.bytes);
        if (c.answered) {
            EXPECT_TRUE(reply.startsWith(InstanceMessage::refused)) << reply.toStdString();
            EXPECT_TRUE(reply.endsWith('\n'));
            EXPECT_TRUE(reply.contains(c.why)) << reply.toStdString();
        } else {
            // A peer that is cut off gets no bytes at all, not even a refusal.
            EXPECT_EQ(reply, QByteArray());
        }
        EXPECT_TRUE(logged(*log, std::string("Ignored a message from another start of Orvane: ")));
        EXPECT_TRUE(logged(*log, c.why));
        QCoreApplication::processEvents();
        EXPECT_TRUE(received.empty());
    }

    // Still listening, and a well-formed message is taken.
    EXPECT_EQ(answerTo(first.socketPath(), good), QByteArray(InstanceMessage::accepted));
    ASSERT_TRUE(runUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], (QStringList{"orvane", "--loopback-test"}));
}

TEST(SingleInstance, DropsPeersThatSayNothingAndTurnsAwayTooMany) {
    application();
    const QString runtime = folder("orvane-instance");
    SingleInstance::Limits limits;
    limits.peer = std::chrono::milliseconds(300);
    // Three peers connect below and stay silent: one finds no place and is turned away, while the
    // two admitted ones run into the 300 ms limit. That brings out both messages in one test.
    limits.peers = 2;
    SingleInstance first(runtime, key, {}, limits);
    ASSERT_EQ(first.claim({"orvane"}), Outcome::first);
    const auto log = CapturingLogSink::install();

    std::vector<std::unique_ptr<QLocalSocket>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<QLocalSocket>());
        peers.back()->connectToServer(first.socketPath());
    }
    ASSERT_TRUE(runUntil(
        [&] { return logged(*log, "Turned away another start of Orvane: too many are connected"); }));
    // The turned-away peer and the two that timed out must all see their connection end.
    ASSERT_TRUE(runUntil([&] {
        return std::all_of(peers.begin(), peers.end(),
                           [](const auto& peer) { return peer->state() == QLocalSocket::UnconnectedState; });
    }));
    EXPECT_TRUE(logged(*log, "Ignored another start of Orvane: it sent nothing in time"));

    // The places are free again.
    EXPECT_EQ(answerTo(first.socketPath(), InstanceMessage::encode({"orvane"})),
              QByteArray(InstanceMessage::accepted));
}

TEST(SingleInstance, AnUntrustedRuntimeFolderMeansRunningAlone) {
    application();
    const QString base = folder("orvane-instance");
    const auto open = [&](const char* name, mode_t mode) {
        const QString path = base + "/" + name;
        EXPECT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
        // mkdir applies the umask, which could turn 0777 into 0755; chmod sets the exact mode that
        // the expected message quotes.
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    };
    QFile plainFile(base + "/file");
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    struct Case {
        const char* name;
        QString runtime;
        std::string why;
    } cases[] = {
        {"not set", "", "XDG_RUNTIME_DIR is not set"},
        {"missing", base + "/missing", "cannot be read: No such file or directory"},
        {"a file", base + "/file", "is not a folder"},
        {"group readable", open("group", 0750), "is open to other users (mode 0750)"},
        {"others may enter", open("others", 0701), "is open to other users (mode 0701)"},
        {"open to all", open("all", 0777), "is open to other users (mode 0777)"},
    };
    const auto log = CapturingLogSink::install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        SingleInstance instance(c.runtime, key, {});
        EXPECT_EQ(instance.claim({"orvane"}), Outcome::alone);
        EXPECT_TRUE(logged(*log, "Orvane does not look for another running Orvane: "));
        EXPECT_TRUE(logged(*log, c.why));
        EXPECT_TRUE(instance.socketPath().isEmpty());
        // A refused folder must be left untouched. For the plain file the path runs through
        // something that is no folder, which exists() reports as absent instead of throwing.
        EXPECT_FALSE(std::filesystem::exists(c.runtime.toStdString() + "/orvane"));
    }
    // Only root may give a folder to another user, so other users skip this case. The mode is
    // 0700, which leaves the owner as the only ground for refusal.
    if (::geteuid() == 0) {
        const QString theirs = open("theirs", 0700);
        ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        log->clear();
        SingleInstance instance(theirs, key, {});
        EXPECT_EQ(instance.claim({"orvane"}), Outcome::alone);
        EXPECT_TRUE(logged(*log, "belongs to another user"));
    }
}

} // namespace
} // namespace orvane::program
