/*
 * Looks for the guide in the program's own prefix first, then at the fixed system path, and hands
 * the first regular file found to the desktop. Either way of failing becomes a text for the caller
 * to show.
 */
#include "ui/UserGuide.h"

#include <QDesktopServices>
#include <QUrl>
#include <system_error>

namespace orvane::ui {

std::filesystem::path UserGuide::find(const std::filesystem::path& programFolder) {
    std::error_code ignored;
    const auto beside = programFolder.parent_path() / "share" / "doc" / "orvane" / "user-guide.md";
    // An empty folder would turn the path into a relative one, looked up in the working directory.
    if (!programFolder.empty() && std::filesystem::is_regular_file(beside, ignored)) {
        return beside;
    }
    if (std::filesystem::is_regular_file(systemPath, ignored)) {
        return systemPath;
    }
    return {};
}

bool UserGuide::open(const std::filesystem::path& programFolder, QString& error) {
    const auto guide = find(programFolder);
    if (guide.empty()) {
        error =
            QString("The user's guide is not installed (it comes with the package, as %1).").arg(systemPath);
        return false;
    }
    // A true result means only that a handler took the URL, not that the guide is on screen.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(guide.string())))) {
        error = QString("No program on this desktop opens %1.").arg(QString::fromStdString(guide.string()));
        return false;
    }
    return true;
}

} // namespace orvane::ui
