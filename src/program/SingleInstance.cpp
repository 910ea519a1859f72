/*
 * Lets later starts on the same display hand their arguments to the one already running. claim
 * checks the folders, derives a lock file and a socket from the display key and tries the lock:
 * the holder listens in becomeFirst, the others send their arguments with handOver. On the
 * listening side acceptPeers checks who connects and gives the connection a time limit and a
 * buffer; readPeer gathers one line, answers it and queues the callback. The lock is held while
 * the server listens, so the server must close before the lock is released.
 */
#include "program/SingleInstance.h"

#include "platform/Log.h"
#include "platform/qt/StartupNotification.h"
#include "program/InstanceMessage.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace orvane::program {

using platform::Log;
using platform::LogCategory;

namespace {

// ":1.0" and ":1" are the same server.
QString withoutScreen(const QString& display) {
    // The dot counts only after the colon, since host names have dots too: "my.host:0.1" becomes
    // "my.host:0", and "my.host:0" stays as it is.
    const qsizetype colon = display.lastIndexOf(u':');
    const qsizetype dot = display.lastIndexOf(u'.');
    return colon >= 0 && dot > colon ? display.left(dot) : display;
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string systemError() {
    return std::strerror(errno);
}

// Stops at 0 because Qt's wait functions take a negative time as no limit at all.
int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

// Starts that should find each other must get the same key, so spellings of one display are made
// equal: with xcb, ":1.0" and ":1" both give "x11-:1". The "x11-" and "wayland-" prefixes are
// tested again in handOver and readPeer.
QString SingleInstance::displayKey(const QString& platformName, const QString& waylandDisplay,
                                   const QString& x11Display) {
    if (platformName.startsWith(u"wayland")) {
        return "wayland-" + (waylandDisplay.isEmpty() ? QString("wayland-0") : waylandDisplay);
    }
    if (platformName == u"xcb") {
        return "x11-" + withoutScreen(x11Display);
    }
    return platformName + "-" + (waylandDisplay.isEmpty() ? withoutScreen(x11Display) : waylandDisplay);
}

// Gives the reason for the log, or nothing when the folder is a directory of this user that is
// closed to others.
std::optional<std::string> SingleInstance::untrusted(const QString& runtimeDirectory) {
    if (runtimeDirectory.isEmpty()) {
        return "XDG_RUNTIME_DIR is not set";
    }
    const std::string path = QFile::encodeName(runtimeDirectory).toStdString();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return "XDG_RUNTIME_DIR (" + path + ") cannot be read: " + systemError();
    }
    if (!S_ISDIR(status.st_mode)) {
        return "XDG_RUNTIME_DIR (" + path + ") is not a folder";
    }
    if (status.st_uid != ::geteuid()) {
        return "XDG_RUNTIME_DIR (" + path + ") belongs to another user";
    }
    // Any permission for group or others is refused: 0700 passes, while 0710 leaves 010 and fails.
    if ((status.st_mode & 077) != 0) {
        return "XDG_RUNTIME_DIR (" + path + ") is open to other users (mode " + modeText(status.st_mode) +
               ")";
    }
    return std::nullopt;
}

SingleInstance::SingleInstance(QString runtimeDirectory, QString displayKey, OnArguments onArguments)
    : SingleInstance(std::move(runtimeDirectory), std::move(displayKey), std::move(onArguments), Limits{}) {}

SingleInstance::SingleInstance(QString runtimeDirectory, QString displayKey, OnArguments onArguments,
                               Limits limits)
    : runtimeDirectory_(std::move(runtimeDirectory))
    , key_(std::move(displayKey))
    , onArguments_(std::move(onArguments))
    , limits_(limits) {}

SingleInstance::~SingleInstance() {
    // Before the members their handlers use.
    qDeleteAll(findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly));
    if (server_) {
        // close() removes the socket file that listen() made.
        server_->close();
        server_.reset();
    }
    // Comes last: a start that gets the lock then finds no server of ours still listening.
    releaseLock();
}

SingleInstance::Outcome SingleInstance::claim(const QStringList& arguments) {
    if (const auto why = untrusted(runtimeDirectory_)) {
        Log::error(LogCategory::app, "Orvane does not look for another running Orvane: " + *why);
        return Outcome::alone;
    }
    const QString folder = runtimeDirectory_ + "/orvane";
    const QByteArray folderName = QFile::encodeName(folder);
    // An existing entry is no failure here; the check below decides whether it can be used.
    if (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST) {
        Log::error(LogCategory::app, "Orvane does not look for another running Orvane: " +
                                         folder.toStdString() + ": " + systemError());
        return Outcome::alone;
    }
    struct stat status {};
    // lstat does not follow a symbolic link, so a link in place of the folder is refused. A folder
    // of this user that is open to others, such as 0755, is closed to 0700 and then used.
    if (::lstat(folderName.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() ||
        ((status.st_mode & 077) != 0 && ::chmod(folderName.constData(), 0700) != 0)) {
        Log::error(LogCategory::app, "Orvane does not look for another running Orvane: " +
                                         folder.toStdString() + " is not a folder of this user's own");
        return Outcome::alone;
    }

    // Readable names, unless the display's name would make the path too long for a socket.
    QString stem = "display-" + QString::fromLatin1(QUrl::toPercentEncoding(key_));
    // The socket path must fit with its terminating zero, hence ">=": where sun_path has 108
    // bytes, a path of 107 keeps its readable name and one of 108 is hashed. The hash depends on
    // the key alone, so other starts arrive at the same name.
    if (QFile::encodeName(folder + "/" + stem + ".socket").size() >=
        static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) {
        stem = "display-" +
               QString::fromLatin1(
                   QCryptographicHash::hash(key_.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    }
    socketPath_ = folder + "/" + stem + ".socket";
    lockPath_ = folder + "/" + stem + ".lock";
    // Close-on-exec keeps programs started from here from inheriting the descriptor, which would
    // hold the lock after this process has ended.
    lockFd_ =
        ::open(QFile::encodeName(lockPath_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        Log::error(LogCategory::app, "Orvane does not look for another running Orvane: " +
                                         lockPath_.toStdString() + ": " + systemError());
        socketPath_.clear();
        return Outcome::alone;
    }

    // The lock is tried again on every round, so this start takes over if the holder quits
    // meanwhile. The deadline is looked at after an attempt, so at least one is made.
    const auto deadline = std::chrono::steady_clock::now() + limits_.startup;
    for (;;) {
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
            return becomeFirst(arguments);
        }
        // The lock's holder runs, or is about to listen, or is quitting.
        if (const auto outcome = handOver(arguments)) {
            return *outcome;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Log::error(LogCategory::app,
                       "Orvane is already running but cannot be reached at " + socketPath_.toStdString());
            return Outcome::unanswered;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Called with the lock held. Success keeps it for as long as this object lives; every other way
// out releases it.
SingleInstance::Outcome SingleInstance::becomeFirst(const QStringList& arguments) {
    const QByteArray socketName = QFile::encodeName(socketPath_);
    struct stat status {};
    // The name must be gone before listening, because a socket cannot be bound to a path that
    // exists.
    if (::lstat(socketName.constData(), &status) == 0) {
        // Whoever made it does not hold the lock: it crashed, unless it still answers.
        if (const auto outcome = handOver(arguments)) {
            releaseLock();
            return *outcome;
        }
        if (::unlink(socketName.constData()) != 0) {
            Log::error(LogCategory::app, "Orvane does not listen for other starts: the old socket " +
                                             socketPath_.toStdString() +
                                             " cannot be removed: " + systemError());
            releaseLock();
            return Outcome::alone;
        }
        Log::info(LogCategory::app,
                  "Removed the socket of an Orvane that is no longer running: " + socketPath_.toStdString());
    }
    server_ = std::make_unique<QLocalServer>();
    // Gives access to the socket file to this user alone.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        Log::error(LogCategory::app, "Orvane does not listen for other starts: " + socketPath_.toStdString() +
                                         ": " + server_->errorString().toStdString());
        server_.reset();
        releaseLock();
        return Outcome::alone;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] { acceptPeers(); });
    return Outcome::first;
}

// An empty result means that nobody took the message and the caller may try again; an Outcome is
// final.
std::optional<SingleInstance::Outcome> SingleInstance::handOver(const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(2000)) {
        return std::nullopt;
    }
    // The launcher's token, so that the running one's window may come to the front for us, and
    // on X11 so that it ends the launcher's wait for this start.
    const QString token = key_.startsWith("x11-") ? platform::qt::StartupNotification::launchedWith()
                                                  : qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    socket.write(InstanceMessage::encode(arguments, token));
    // One deadline covers the whole reply, so an answer arriving in pieces does not extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + limits_.answer;
    QByteArray reply;
    // Ends at a newline or at 1024 bytes, so a peer that sends no line end cannot make the reply
    // grow without limit.
    while (!reply.contains('\n') && reply.size() < 1024) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(millisecondsLeft(deadline))) {
            break;
        }
        reply += socket.read(1024 - reply.size());
    }
    if (reply == InstanceMessage::accepted) {
        return Outcome::handedOver;
    }
    // Both conditions matter: a peer that is still connected but silent has not quit, and is
    // reported below as unanswered.
    if (socket.state() != QLocalSocket::ConnectedState && reply.isEmpty()) {
        // Hung up without a word: it is quitting. Try again.
        return std::nullopt;
    }
    if (reply.startsWith(InstanceMessage::refused)) {
        Log::error(LogCategory::app,
                   "Orvane is already running but did not take this start: " +
                       reply.mid(qsizetype(std::strlen(InstanceMessage::refused))).trimmed().toStdString());
        return Outcome::unanswered;
    }
    Log::error(LogCategory::app, "Orvane is already running but did not answer");
    return Outcome::unanswered;
}

void SingleInstance::acceptPeers() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        // The server is the socket's first parent; as children of this object the sockets are
        // found by the destructor.
        peer->setParent(this);
        ++peers_;
        // Counting down on destruction covers every way a connection can end.
        connect(peer, &QObject::destroyed, this, [this] { --peers_; });
        // Deletes explicitly because abort() on a socket that is already disconnected emits no
        // signal. A second deleteLater does no harm.
        const auto drop = [peer] {
            peer->abort();
            peer->deleteLater();
        };
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);

        ucred credentials{};
        socklen_t size = sizeof credentials;
        // The kernel supplies these credentials, so they do not depend on anything the peer sends.
        if (::getsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                         &size) != 0 ||
            credentials.uid != ::geteuid()) {
            Log::error(LogCategory::app, "Turned away a connection from another user");
            drop();
            continue;
        }
        // The new connection is already counted: with a limit of 8, the eighth is served and the
        // ninth turned away.
        if (peers_ > limits_.peers) {
            Log::error(LogCategory::app, "Turned away another start of Orvane: too many are connected");
            drop();
            continue;
        }
        peer->setReadBufferSize(static_cast<qint64>(InstanceMessage::maxBytes));
        // A child of the socket, so it goes with it. It runs from the connection on and is not
        // restarted by partial data, so the whole line must arrive within the limit.
        auto* silence = new QTimer(peer);
        silence->setSingleShot(true);
        connect(silence, &QTimer::timeout, peer, [drop] {
            Log::error(LogCategory::app, "Ignored another start of Orvane: it sent nothing in time");
            drop();
        });
        silence->start(limits_.peer);
        // The line may come in several pieces; the buffer is shared with the handler and lasts as
        // long as that connection.
        auto buffer = std::make_shared<QByteArray>();
        connect(peer, &QLocalSocket::readyRead, peer, [this, peer, buffer] { readPeer(peer, *buffer); });
    }
}

void SingleInstance::readPeer(QLocalSocket* peer, QByteArray& buffer) {
    // Data can still be signalled while the socket closes after an answer; it must not be handled
    // as a second message.
    if (peer->state() != QLocalSocket::ConnectedState) {
        return;
    }
    const auto drop = [peer](const std::string& why) {
        Log::error(LogCategory::app, "Ignored a message from another start of Orvane: " + why);
        peer->abort();
        peer->deleteLater();
    };
    // Reads no more than the room left, so the buffer stays within maxBytes, newline included.
    buffer += peer->read(static_cast<qint64>(InstanceMessage::maxBytes) - buffer.size());
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0) {
        if (static_cast<std::size_t>(buffer.size()) >= InstanceMessage::maxBytes) {
            drop("it is longer than " + std::to_string(InstanceMessage::maxBytes) + " bytes");
        }
        return;
    }
    // The newline must be the last byte: "ab\n" has end 2 and size 3 and passes, while "ab\nc" has
    // size 4 and is dropped.
    if (end + 1 != buffer.size() || peer->bytesAvailable() > 0) {
        drop("more follows its line");
        return;
    }
    InstanceMessage::Start start;
    try {
        start = InstanceMessage::decodeStart(buffer.left(end));
    } catch (const std::invalid_argument& error) {
        // Said to the peer as well: a start of another version learns at once why it was refused.
        Log::error(LogCategory::app,
                   std::string("Ignored a message from another start of Orvane: ") + error.what());
        // The socket stays open until the answer is written, and the timer must not abort it
        // before that.
        stopWatching(peer);
        peer->write(QByteArray(InstanceMessage::refused) + error.what() + "\n");
        peer->disconnectFromServer();
        return;
    }
    stopWatching(peer);
    // The answer goes out before the arguments are acted on, so the other start need not wait for
    // the work on the windows.
    peer->write(InstanceMessage::accepted);
    peer->disconnectFromServer();
    const QStringList arguments = start.arguments;
    Log::info(LogCategory::app,
              "Another start of Orvane handed over its arguments: " + arguments.join(u' ').toStdString());
    // Qt's Wayland platform activates the next window it raises with the token it finds here,
    // and removes it. On X11 the token is the start's startup identifier.
    const QString token = start.activationToken;
    if (!token.isEmpty() && key_.startsWith("wayland-")) {
        qputenv("XDG_ACTIVATION_TOKEN", token.toLatin1());
    }
    const bool x11 = key_.startsWith("x11-");
    // Queued, so that the callback runs from the event loop after this socket handler has
    // returned. It works on copies, as the peer may be deleted by then, and Qt drops the call if
    // this object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, arguments, token, x11] {
            if (x11) {
                platform::qt::StartupNotification::prepare(token);
            }
            if (onArguments_) {
                onArguments_(arguments);
            }
            if (x11) {
                platform::qt::StartupNotification::complete(token);
            }
        },
        Qt::QueuedConnection);
}

void SingleInstance::stopWatching(QLocalSocket* peer) {
    for (QTimer* timer : peer->findChildren<QTimer*>()) {
        timer->stop();
    }
}

// Closing the descriptor gives up the lock. The -1 makes a second call do nothing, as when the
// destructor follows a failed becomeFirst.
void SingleInstance::releaseLock() {
    if (lockFd_ >= 0) {
        // The lock file stays: removing it would let two starts lock two different files.
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

} // namespace orvane::program
