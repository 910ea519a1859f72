#pragma once

#include <QString>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <gtest/gtest.h>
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

// Shows `widget` as a window, lets its layout settle, and saves it as NAME.png.
// A window's height does not follow the width its wrapped texts get (the main window sets it
// so): a widget of a fixed width is given the height for that width.
inline std::filesystem::path shownScreenshot(QWidget& widget, const std::string& name) {
    if (widget.minimumWidth() == widget.maximumWidth() && widget.hasHeightForWidth()) {
        widget.setFixedHeight(widget.heightForWidth(widget.minimumWidth()));
    }
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget)) {
        ADD_FAILURE() << name << ": not exposed";
    }
    QTest::qWait(20);
    return screenshot(widget, name);
}

} // namespace orvane::ui::testing
