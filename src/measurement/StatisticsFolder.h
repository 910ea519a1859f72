#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace orvane::measurement {

// Where the recorders put their CSV files, and the time stamp in the files' names.
class StatisticsFolder {
public:
    // $XDG_STATE_HOME/orvane when XDG_STATE_HOME is absolute (a relative one is ignored),
    // else ~/.local/state/orvane.
    static std::filesystem::path location();
    // Local date and time as yyyy-MM-dd'T'HH-mm-ss.
    static std::string localStamp(std::time_t time);
};

} // namespace orvane::measurement
