#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <optional>
#include <string>
#include <sys/wait.h>

namespace orvane::fakes {

// de_DE.UTF-8 (decimal comma) built with localedef into a folder of the test's own, so that no
// system locale has to be installed: point LOCPATH at folder() and name commaLocaleName. Needs
// localedef and the locale sources of the "locales" package; ready() is false without them.
inline constexpr const char* commaLocaleName = "de_DE.UTF-8";

class CommaLocale {
public:
    explicit CommaLocale(std::filesystem::path folder)
        : folder_(std::move(folder)) {
        std::error_code ignored;
        std::filesystem::create_directories(folder_, ignored);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (folder_ / commaLocaleName).string() + "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // localedef exits 1 for warnings while still writing the locale.
        ready_ = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) <= 1 &&
                 std::filesystem::exists(folder_ / commaLocaleName);
    }
    bool ready() const { return ready_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    bool ready_ = false;
};

// This process under the comma locale (C and C++) for one scope, as Qt's application object
// leaves it when the desktop's locale is German. The probe is false when the locale does not
// really write a decimal comma, so that a test cannot pass for the wrong reason.
class UnderCommaLocale {
public:
    explicit UnderCommaLocale(const CommaLocale& locale) {
        setenv("LOCPATH", locale.folder().c_str(), 1);
        active_ = std::setlocale(LC_ALL, commaLocaleName) != nullptr;
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        active_ = active_ && std::string(probe) == "1,5";
    }
    ~UnderCommaLocale() {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
    UnderCommaLocale(const UnderCommaLocale&) = delete;
    UnderCommaLocale& operator=(const UnderCommaLocale&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
};

} // namespace orvane::fakes
