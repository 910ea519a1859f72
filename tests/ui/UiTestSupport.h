#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <string>

namespace orvane::ui::testing {

// Where the tests keep their screenshots: a folder in the build tree.
inline std::filesystem::path screenshotFolder() {
    std::filesystem::path folder(ORVANE_SCREENSHOT_DIR);
    std::filesystem::create_directories(folder);
    return folder;
}

// Saves what `widget` shows as NAME.png in the screenshot folder and returns its path.
inline std::filesystem::path screenshot(QWidget& widget, const std::string& name) {
    const auto path = screenshotFolder() / (name + ".png");
    widget.grab().save(QString::fromStdString(path.string()));
    return path;
}

} // namespace orvane::ui::testing
