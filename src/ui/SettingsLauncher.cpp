/*
 * Picks a settings program by trying the candidates in list order, then runs it as a process of
 * its own. find() only looks, and open() calls it afresh each time, so a program installed while
 * the application runs is noticed at the next use.
 */
#include "ui/SettingsLauncher.h"

#include "platform/Log.h"

#include <QProcess>
#include <QStandardPaths>
#include <utility>

namespace orvane::ui {

SettingsLauncher SettingsLauncher::displays() {
    return SettingsLauncher("display settings", {
                                                    {"gnome-control-center", {"display"}},
                                                    {"systemsettings", {"kcm_kscreen"}},
                                                    {"xfce4-display-settings", {}},
                                                    {"cinnamon-settings", {"display"}},
                                                    {"mate-display-properties", {}},
                                                    {"lxqt-config-monitor", {}},
                                                    {"arandr", {}},
                                                });
}

SettingsLauncher::SettingsLauncher(QString what, std::vector<Command> candidates)
    : what_(std::move(what))
    , candidates_(std::move(candidates)) {}

// The list order is the preference when several are installed. With only arandr present, the first
// six lookups for displays() come back empty and the result is arandr's full path with no
// arguments.
std::optional<SettingsLauncher::Command> SettingsLauncher::find() const {
    for (const Command& candidate : candidates_) {
        const QString path = QStandardPaths::findExecutable(candidate.program);
        if (!path.isEmpty()) {
            return Command{path, candidate.arguments};
        }
    }
    return std::nullopt;
}

bool SettingsLauncher::open() const {
    const auto command = find();
    if (!command) {
        QStringList names;
        for (const Command& candidate : candidates_) {
            names.append(candidate.program);
        }
        platform::Log::info(platform::LogCategory::app,
                            ("No " + what_ + " found (" + names.join(", ") + ")").toStdString());
        return false;
    }
    // A true result says that the process was started, not that it stayed up or showed a window.
    // Being detached, it lives on after this application quits.
    if (!QProcess::startDetached(command->program, command->arguments)) {
        platform::Log::error(platform::LogCategory::app,
                             ("Could not start the " + what_ + ": " + command->program).toStdString());
        return false;
    }
    return true;
}

} // namespace orvane::ui
