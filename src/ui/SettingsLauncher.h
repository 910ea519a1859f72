#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace orvane::ui {

// Starts a part of the desktop's settings: the first of its candidate programs found on PATH.
// When none is installed, or it cannot be started, the "app" log says so.
class SettingsLauncher {
public:
    struct Command {
        QString program; // a name on PATH; found: its full path
        QStringList arguments;
        bool operator==(const Command&) const = default;
    };

    // "Arrange Displays…": GNOME's (gnome-control-center display), KDE's (systemsettings
    // kcm_kscreen), Xfce's, Cinnamon's, MATE's, LXQt's or arandr.
    static SettingsLauncher displays();

    // what names the settings in the log ("display settings").
    SettingsLauncher(QString what, std::vector<Command> candidates);

    // The command that would run, or none.
    std::optional<Command> find() const;
    // Starts it detached; false (and a log line) when there is none or it did not start.
    bool open() const;

private:
    QString what_;
    std::vector<Command> candidates_;
};

} // namespace orvane::ui
