/*
 * Hands the restart to a detached shell that outlives this process. The order matters: schedule()
 * starts the shell first and calls `terminate` only once that has succeeded, so a failed start
 * leaves the application running.
 */
#include "ui/Relaunch.h"

#include "platform/Log.h"

#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvane::ui {

QString Relaunch::script() {
    // `kill -0` sends no signal and merely tests whether the process can be signalled; the quotes
    // keep a path with spaces whole, and `exec` replaces the shell with the program.
    return "while /bin/kill -0 \"$0\" 2>/dev/null; do /bin/sleep 0.2; done; exec \"$1\"";
}

QStringList Relaunch::arguments(pid_t pid, const QString& program) {
    return {"-c", script(), QString::number(pid), program};
}

QString Relaunch::currentProgram() {
    // Gives an empty string when the file can't be resolved, which schedule() reports as a
    // failure.
    return QFileInfo("/proc/self/exe").canonicalFilePath();
}

bool Relaunch::run(const std::function<void()>& terminate) {
    return schedule(getpid(), currentProgram(), terminate);
}

bool Relaunch::schedule(pid_t pid, const QString& program, const std::function<void()>& terminate,
                        const QString& shell) {
    QProcess process;
    process.setProgram(shell);
    process.setArguments(arguments(pid, program));
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 started = 0;
    if (program.isEmpty() || !process.startDetached(&started)) {
        const std::string reason = program.isEmpty() ? std::string("the program file is unknown")
                                                     : process.errorString().toStdString();
        platform::Log::error(platform::LogCategory::app, "Could not schedule the relaunch: " + reason);
        return false;
    }
    if (terminate) {
        terminate();
    }
    return true;
}

} // namespace orvane::ui
