#pragma once

#include <filesystem>

namespace orvane::ui {

// "Open Statistics Folder": makes the folder the recorders write to (an error, such as it
// existing already, is ignored) and shows it in the file manager.
class StatisticsFolderOpener {
public:
    // Returns the folder it asked to open.
    static std::filesystem::path open();
};

} // namespace orvane::ui
