#pragma once

#include <QStringList>
#include <functional>
#include <string>
#include <sys/types.h>

namespace orvane::ui {

// Starts this program again once this process has ended: a /bin/sh script polls every 0.2 s
// until the process is gone, then runs the program file again. The file is what
// /proc/self/exe names at the time of the request.
class Relaunch {
public:
    // The script; the shell gets the process identifier as $0 and the program as $1.
    static QString script();
    // The shell's arguments: "-c", the script, the process identifier, the program.
    static QStringList arguments(pid_t pid, const QString& program);
    // This process's program file, from /proc/self/exe.
    static QString currentProgram();

    // Schedules the relaunch of this process and then calls `terminate` (the application's
    // normal quit). When the shell cannot be started, logs "Could not schedule the relaunch: …"
    // in the "app" category, does not call `terminate`, and returns false.
    static bool run(const std::function<void()>& terminate);
    // The same for another process and program (for tests).
    static bool schedule(pid_t pid, const QString& program, const std::function<void()>& terminate,
                         const QString& shell = "/bin/sh");
};

} // namespace orvane::ui
