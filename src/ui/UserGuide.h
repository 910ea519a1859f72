#pragma once

#include <QString>
#include <filesystem>

namespace orvane::ui {

// Help › "Orvane User Guide": the guide the package installs beside the program
// (<prefix>/share/doc/orvane/user-guide.md for a program in <prefix>/bin), else the system's
// copy, opened with the desktop's handler for it.
class UserGuide {
public:
    static constexpr const char* systemPath = "/usr/share/doc/orvane/user-guide.md";

    // The guide for a program in `programFolder`; empty when none is installed.
    static std::filesystem::path find(const std::filesystem::path& programFolder);
    // Opens it; false, with the reason in `error`, when there is none or no handler took it.
    static bool open(const std::filesystem::path& programFolder, QString& error);
};

} // namespace orvane::ui
