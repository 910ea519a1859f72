/*
 * Reads memory, descriptor, thread and processor figures of a process from its entries under
 * /proc. Memory comes from lines of "status", the two counts from the number of entries in "fd"
 * and "task", and the time from fields of "stat". Where an entry cannot be opened the result is 0,
 * so a caller cannot tell that from a real zero.
 */
#include "platform/ProcessFigures.h"

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace orvane::platform::testing {

namespace {

std::string procOf(pid_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

int entriesIn(const std::string& path) {
    int count = 0;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            count += name != "." && name != ".." ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count;
}

// A "Field:  N kB" line of /proc/PID/status, in bytes.
std::uint64_t statusBytes(pid_t pid, const std::string& field) {
    std::ifstream status(procOf(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 tests the start of the line alone. The callers' names end in a
        // colon, so a longer field name cannot match.
        if (line.rfind(field, 0) == 0) {
            // Extraction skips the blanks and stops before the unit: "   12 kB" gives 12, returned
            // as 12288.
            std::istringstream value(line.substr(field.size()));
            std::uint64_t kilobytes = 0;
            value >> kilobytes;
            return kilobytes * 1024;
        }
    }
    return 0;
}

} // namespace

std::uint64_t residentBytes(pid_t pid) {
    return statusBytes(pid, "VmRSS:");
}

std::uint64_t peakResidentBytes(pid_t pid) {
    return statusBytes(pid, "VmHWM:");
}

int openDescriptors(pid_t pid) {
    return entriesIn(procOf(pid, "fd"));
}

int threadCount(pid_t pid) {
    return entriesIn(procOf(pid, "task"));
}

double cpuSeconds(pid_t pid) {
    std::ifstream in(procOf(pid, "stat"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces: the fields are counted after its end.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Skipping the parenthesis and the blank after it leads to field 3, since the process number
    // and the command are fields 1 and 2.
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) { // utime, stime
            ticks += std::stod(field);
        }
        if (i == 15) {
            break;
        }
    }
    // At 100 ticks a second, 250 ticks are 2.5 seconds.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

} // namespace orvane::platform::testing
