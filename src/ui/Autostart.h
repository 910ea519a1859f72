#pragma once

#include <filesystem>
#include <string>

namespace orvane::ui {

// "Start Orvane at login": an XDG autostart entry, $XDG_CONFIG_HOME/autostart/org.orvane.Orvane.desktop
// (~/.config/autostart without that variable), which every desktop session starts at login.
// Switching it off removes the entry. Whether it is on is whether the entry is there, so a file
// the user removed by hand reads as off.
class Autostart {
public:
    static constexpr const char* entryName = "org.orvane.Orvane.desktop";

    static std::filesystem::path entryPath();
    static bool isOn();
    // Writes the entry starting `program` (an absolute path), or removes it. False, with the
    // reason in `error`, when the file could not be written or removed.
    static bool set(bool on, const std::string& program, std::string& error);
    // The entry's text for `program`.
    static std::string entry(const std::string& program);
};

} // namespace orvane::ui
