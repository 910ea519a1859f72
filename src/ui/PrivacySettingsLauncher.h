#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace orvane::ui {

// "Open Privacy Settings": starts the desktop's privacy settings, where screen casting is
// allowed: GNOME's (gnome-control-center privacy) when it is on PATH. When it is not, or cannot
// be started, the "app" log says so.
class PrivacySettingsLauncher {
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
