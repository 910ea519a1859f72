/*
 * Looks up the first installed display-settings program and starts it as a process of its own.
 */
#include "ui/DisplaySettingsLauncher.h"

#include "platform/Log.h"

#include <QProcess>
#include <QStandardPaths>

namespace orvane::ui {

std::optional<DisplaySettingsLauncher::Command> DisplaySettingsLauncher::find() {
    // The order is the priority: with several installed, the earliest wins, whichever desktop is
    // running.
    const std::vector<std::pair<QString, QStringList>> candidates{
        {"gnome-control-center", {"display"}},
        {"systemsettings", {"kcm_kscreen"}},
        {"arandr", {}},
    };
    for (const auto& [name, arguments] : candidates) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty()) {
            return Command{path, arguments};
        }
    }
    return std::nullopt;
}

bool DisplaySettingsLauncher::open() {
    // Searched anew on each call, so a program installed meanwhile is found without a restart.
    const auto command = find();
    if (!command) {
        platform::Log::info(platform::LogCategory::app,
                            "No display settings found (gnome-control-center, systemsettings, arandr)");
        return false;
    }
    // Success means only that the process started; its later exit is not followed.
    if (!QProcess::startDetached(command->program, command->arguments)) {
        platform::Log::error(platform::LogCategory::app,
                             "Could not start the display settings: " + command->program.toStdString());
        return false;
    }
    return true;
}

} // namespace orvane::ui
