#include "ui/Autostart.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace orvane::ui {

namespace {

std::filesystem::path configHome() {
    // The base directory specification: an absolute XDG_CONFIG_HOME, else ~/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr && *home != '\0' ? home : "/") / ".config";
}

// The program as the Exec key's one argument: quoted, with the characters the desktop entry
// specification reserves escaped, when it holds anything but plain path characters.
std::string execArgument(const std::string& program) {
    const bool plain =
        !program.empty() && program.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                      "0123456789/._+-") == std::string::npos;
    if (plain) {
        return program;
    }
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += "\\\\"; // the quoting's backslash, itself escaped for the string value
            if (c == '\\') {
                quoted += "\\\\";
                continue;
            }
        }
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        if (c == '\n' || c == '\r') {
            continue; // no line break can be carried in a value
        }
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

std::filesystem::path Autostart::entryPath() {
    return configHome() / "autostart" / entryName;
}

bool Autostart::isOn() {
    std::error_code ignored;
    return std::filesystem::is_regular_file(entryPath(), ignored);
}

std::string Autostart::entry(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvane\n"
           "Comment=Starts Orvane at login; switch it off in Orvane's Settings\n"
           "Exec=" +
           execArgument(program) +
           "\n"
           "Icon=org.orvane.Orvane\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool Autostart::set(bool on, const std::string& program, std::string& error) {
    const auto path = entryPath();
    std::error_code code;
    if (!on) {
        std::filesystem::remove(path, code);
        if (code) {
            error = "Could not remove " + path.string() + ": " + code.message();
            return false;
        }
        return true;
    }
    std::filesystem::create_directories(path.parent_path(), code);
    if (code) {
        error = "Could not create " + path.parent_path().string() + ": " + code.message();
        return false;
    }
    // Written beside it and renamed over it, so that a session starting now never reads half.
    const auto partial = path.parent_path() / (std::string(entryName) + ".partial");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << entry(program);
        out.close();
        if (!out) {
            std::filesystem::remove(partial, code);
            error = "Could not write " + path.string();
            return false;
        }
    }
    std::filesystem::rename(partial, path, code);
    if (code) {
        error = "Could not write " + path.string() + ": " + code.message();
        std::filesystem::remove(partial, code);
        return false;
    }
    return true;
}

} // namespace orvane::ui
