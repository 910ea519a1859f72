/*
 * Finds a terminal program and starts it on a given X display. find() picks the program,
 * environmentFor() builds the variables that point it at that display, and open() joins the two
 * and logs the outcome. The process is detached: it can outlive this program, and nothing here
 * waits for it.
 */
#include "ui/TerminalLauncher.h"

#include "platform/Log.h"

#include <QProcess>
#include <QStandardPaths>

namespace orvane::ui {

std::optional<TerminalLauncher::Command> TerminalLauncher::find() {
    // konsole would hand the window to a running konsole on the desktop without --separate.
    const Command candidates[] = {
        {"x-terminal-emulator", {}},
        {"gnome-terminal", {}},
        {"konsole", {"--separate"}},
        {"xterm", {}},
    };
    // The order is the preference. The full path found is returned rather than the bare name, so
    // open() runs exactly the file that was looked up.
    for (const Command& candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(candidate.program);
        if (!path.isEmpty()) {
            return Command{path, candidate.arguments};
        }
    }
    return std::nullopt;
}

QProcessEnvironment TerminalLauncher::environmentFor(const sender::DisplayConnection& display,
                                                     QProcessEnvironment base) {
    base.insert("DISPLAY", QString::fromStdString(display.name));
    // Without an authority file the inherited XAUTHORITY has to go, or the terminal would present
    // the file meant for the display in base.
    if (display.authorityFile.empty()) {
        base.remove("XAUTHORITY");
    } else {
        base.insert("XAUTHORITY", QString::fromStdString(display.authorityFile));
    }
    // Toolkits prefer Wayland when they find its socket: the terminal would open on the desktop.
    base.remove("WAYLAND_DISPLAY");
    // GTK, Qt and programs that ask for the session type are each told to use X11, since removing
    // the Wayland socket's name alone does not settle their choice.
    base.insert("GDK_BACKEND", "x11");
    base.insert("QT_QPA_PLATFORM", "xcb");
    base.insert("XDG_SESSION_TYPE", "x11");
    return base;
}

bool TerminalLauncher::open(const sender::DisplayConnection& display) {
    const auto command = find();
    if (!command) {
        platform::Log::info(platform::LogCategory::app,
                            "No terminal found (x-terminal-emulator, gnome-terminal, konsole, xterm)");
        return false;
    }
    QProcess process;
    process.setProgram(command->program);
    process.setArguments(command->arguments);
    process.setProcessEnvironment(environmentFor(display));
    // Success means that the process was launched, not that its window appeared on the display.
    if (!process.startDetached()) {
        platform::Log::error(platform::LogCategory::app,
                             ("Could not start the terminal: " + command->program).toStdString());
        return false;
    }
    platform::Log::info(
        platform::LogCategory::app,
        ("Opened " + command->program + " on " + QString::fromStdString(display.name)).toStdString());
    return true;
}

} // namespace orvane::ui
