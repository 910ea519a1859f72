/*
 * Works out the folder for recorded statistics from the environment and formats local times for
 * file names. Neither method touches the disk, so the folder may not exist yet.
 */
#include "measurement/StatisticsFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace orvane::measurement {

namespace {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit; 16384 bytes then serve.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry yields 0 with found left null, so both are checked.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/";
}

} // namespace

std::filesystem::path StatisticsFolder::location() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return std::filesystem::path(state) / "orvane";
    }
    return homeFolder() / ".local" / "state" / "orvane";
}

std::string StatisticsFolder::localStamp(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char stamp[32];
    // Hyphens replace the colons of the time.
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &local);
    return std::string(stamp, length);
}

} // namespace orvane::measurement
