#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace orvane::program {

// One running application per user and display. The first start listens on a local socket in
// $XDG_RUNTIME_DIR/orvane named after the display its windows go to; a later start on that
// display hands its arguments over and ends, and the first one gets them. The first start also
// holds a lock file for its whole life, so that a socket left behind by a process that crashed
// is told from one that still answers, and two starts at the same moment cannot both listen.
// Main thread.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        // This process is the one for its display and takes later starts' arguments.
        first,
        // The running one took this start's arguments.
        handedOver,
        // One runs but did not answer in time, or refused the arguments (the reason is logged).
        unanswered,
        // The runtime folder cannot be trusted or the socket cannot be made: this process runs
        // on its own without listening (the reason is logged).
        alone,
    };

    struct Limits {
        // How long a later start waits for the running one's answer.
        std::chrono::milliseconds answer{15000};
        // How long a start keeps trying while another one holds the lock but does not listen yet.
        std::chrono::milliseconds startup{10000};
        // How long the running one waits for a connected peer's message.
        std::chrono::milliseconds peer{5000};
        // Peers connected at once; more are turned away.
        std::size_t peers = 8;
    };

    using OnArguments = std::function<void(const QStringList& arguments)>;

    // The display that windows of the Qt platform go to, as the key of the instance:
    // WAYLAND_DISPLAY on Wayland (libwayland's "wayland-0" when unset), DISPLAY on X11 (without
    // a screen number: ":1.0" is ":1"), and for other platforms their name with whichever is set.
    static QString displayKey(const QString& platformName, const QString& waylandDisplay,
                              const QString& x11Display);
    // Why the runtime folder cannot hold the socket (not set, not a folder, another user's, open
    // to others), or none when it can.
    static std::optional<std::string> untrusted(const QString& runtimeDirectory);

    // onArguments gets each later start's arguments (program first) on the main thread, after
    // that start has been answered.
    SingleInstance(QString runtimeDirectory, QString displayKey, OnArguments onArguments, Limits limits);
    SingleInstance(QString runtimeDirectory, QString displayKey, OnArguments onArguments);
    // Stops listening, removes the socket and releases the lock.
    ~SingleInstance() override;

    // Becomes the one for the display, or hands `arguments` to the one that runs. Blocks while
    // it waits for the running one's answer.
    Outcome claim(const QStringList& arguments);

    // Where the socket is (empty when the runtime folder cannot be trusted).
    const QString& socketPath() const { return socketPath_; }

private:
    Outcome becomeFirst(const QStringList& arguments);
    // Empty when nothing listens there, or when it ended the connection without an answer.
    std::optional<Outcome> handOver(const QStringList& arguments);
    void acceptPeers();
    void readPeer(QLocalSocket* peer, QByteArray& buffer);
    static void stopWatching(QLocalSocket* peer);
    void releaseLock();

    QString runtimeDirectory_;
    QString key_;
    OnArguments onArguments_;
    Limits limits_;
    QString socketPath_;
    QString lockPath_;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
    std::size_t peers_ = 0;
};

} // namespace orvane::program
