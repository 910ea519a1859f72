#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace orvane::ui {

// "Arrange Displays…": starts the desktop's display settings, the first of GNOME's
// (gnome-control-center display), KDE's (systemsettings kcm_kscreen) and arandr found on PATH.
// When none is installed, or it cannot be started, the "app" log says so.
class DisplaySettingsLauncher {
public:
    struct Command {
        QString program; // full path
        QStringList arguments;
        bool operator==(const Command&) const = default;
    };

    // The command that would run, or none.
    static std::optional<Command> find();
    // Starts it detached; false (and a log line) when there is none or it did not start.
    static bool open();
};

} // namespace orvane::ui
