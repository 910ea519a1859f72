/*
 * Asks the file manager over D-Bus to show a file and falls back to opening its folder with a
 * command. The fallback, openFolder, runs at once when there is no session bus, or later from the
 * reply handler when the call fails. The command is one process-wide string that setOpenCommand
 * replaces.
 */
#include "platform/qt/FileRevealer.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace orvane::platform {
namespace {

std::string& openCommand() {
    static std::string command = "xdg-open";
    return command;
}

void openFolder(const std::filesystem::path& file) {
    const QString folder = QString::fromStdString(file.parent_path().string());
    // The result tells only whether the program started; what it does with the folder afterwards
    // is not seen here.
    if (!QProcess::startDetached(QString::fromStdString(openCommand()), {folder})) {
        Log::error(LogCategory::app, "Cannot reveal " + file.string() + ": no file manager answered and " +
                                         openCommand() + " could not be started");
    }
}

} // namespace

void FileRevealer::setOpenCommand(std::string command) {
    openCommand() = std::move(command);
}

void FileRevealer::reveal(const std::filesystem::path& file) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(file);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
    call << QStringList{uri} << QString();
    // The timeout is 5000 ms: a call left unanswered that long finishes as an error and so reaches
    // the fallback. The path is captured by value because the handler runs after reveal has
    // returned.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [file](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<> reply = *finished;
        if (reply.isError()) {
            openFolder(file);
        }
        // The watcher has no parent, so its handler must free it, and deferred because it is still
        // emitting the signal.
        finished->deleteLater();
    });
}

} // namespace orvane::platform
