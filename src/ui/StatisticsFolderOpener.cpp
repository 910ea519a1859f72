/*
 * Creates the statistics folder with any missing parents, asks the desktop to open it, and returns
 * its path whether or not either step succeeded.
 */
#include "ui/StatisticsFolderOpener.h"

#include "measurement/StatisticsFolder.h"

#include <QDesktopServices>
#include <QUrl>
#include <system_error>

namespace orvane::ui {

std::filesystem::path StatisticsFolderOpener::open() {
    const auto folder = measurement::StatisticsFolder::location();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    return folder;
}

} // namespace orvane::ui
