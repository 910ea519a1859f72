#pragma once

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// Numbers are shown, printed, logged and read with "." whatever the desktop's locale, so that
// the window, the printed statistics, the logs, the CSV files and the options all agree. Dates
// and names may still follow the locale.
class Numbers {
public:
    // Sets the process's numeric locale to C. Call it right after the Qt application object is
    // made (which adopts the environment's locale), before other threads start.
    static void useFullStops();

    // printf-style formatting under the C numeric locale for this one call, whatever the
    // process's locale is.
    [[gnu::format(printf, 1, 2)]] static std::string format(const char* pattern, ...);
    static std::string formatList(const char* pattern, std::va_list arguments);

    // A whole decimal number ("0.5", "12", "1e3"); none for anything else, "0,5" included.
    static std::optional<double> parse(std::string_view text);
};

} // namespace orvane::platform
