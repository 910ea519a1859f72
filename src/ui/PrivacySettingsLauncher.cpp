/*
 * Looks up GNOME's settings program and starts it detached on its privacy page; open() repeats the
 * lookup on each call, so a program installed meanwhile is found.
 */
#include "ui/PrivacySettingsLauncher.h"

#include "platform/Log.h"

#include <QProcess>
#include <QStandardPaths>

namespace orvane::ui {

std::optional<PrivacySettingsLauncher::Command> PrivacySettingsLauncher::find() {
    const QString path = QStandardPaths::findExecutable("gnome-control-center");
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return Command{path, {"privacy"}};
}

bool PrivacySettingsLauncher::open() {
    const auto command = find();
    if (!command) {
        platform::Log::info(platform::LogCategory::app, "No privacy settings found (gnome-control-center)");
        return false;
    }
    // True means only that the process started, not that the privacy page appeared.
    if (!QProcess::startDetached(command->program, command->arguments)) {
        platform::Log::error(platform::LogCategory::app,
                             "Could not start the privacy settings: " + command->program.toStdString());
        return false;
    }
    return true;
}

} // namespace orvane::ui
