#pragma once

#include <filesystem>
#include <string>

namespace orvane::platform {

// Shows a file to the user in the desktop's file browser: the file manager's
// org.freedesktop.FileManager1 ShowItems call on the session bus (which selects the file), else
// the file's folder opened with xdg-open. Neither working is logged in "app" and otherwise
// ignored: revealing is a courtesy, the file is written either way. Main thread; returns at
// once, the D-Bus answer arrives later.
class FileRevealer {
public:
    static void reveal(const std::filesystem::path& file);

    // The program that opens folders when no file manager answers; a setting for tests.
    static void setOpenCommand(std::string command);
};

} // namespace orvane::platform
