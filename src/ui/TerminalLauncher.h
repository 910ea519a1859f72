#pragma once

#include "sender/DisplayPlatform.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvane::ui {

// Opens the user's terminal on another X display: the first of x-terminal-emulator,
// gnome-terminal, konsole and xterm found on PATH, started with DISPLAY and XAUTHORITY of that
// display and without the desktop's Wayland socket, so that it opens there and not here.
class TerminalLauncher {
public:
    struct Command {
        QString program;
        QStringList arguments;
    };

    // The command that would run, or none.
    static std::optional<Command> find();
    // The environment the terminal gets: `base` with the display's and no Wayland.
    static QProcessEnvironment
    environmentFor(const sender::DisplayConnection& display,
                   QProcessEnvironment base = QProcessEnvironment::systemEnvironment());
    // Starts it detached; false (and a log line) when there is none or it did not start.
    static bool open(const sender::DisplayConnection& display);
};

} // namespace orvane::ui
