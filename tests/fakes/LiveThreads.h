#pragma once

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::fakes {

// Calls visit with the /proc folder of each thread of this process named `name`.
template <typename Visit> void forEachThreadNamed(const std::string& name, Visit visit) {
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            visit(task);
        }
    }
    ::closedir(dir);
}

// Threads of this process named `name` that have not begun to exit. A joined thread can stay
// listed in /proc for a moment after the join returns (the kernel wakes the joiner before it
// removes the task), so a task marked as exiting is not counted: right after a join the count
// is exact, with no waiting.
inline int liveThreadsNamed(const std::string& name) {
    constexpr unsigned long exiting = 0x4; // PF_EXITING in the task's flags
    int count = 0;
    forEachThreadNamed(name, [&](const std::string& task) {
        // The flags are the sixth field after the name, which ends at the last ')'.
        // (Read through the stream, which turns a task gone meanwhile into a failed read.)
        std::ifstream statFile(task + "/stat");
        std::string stat;
        const std::size_t nameEnd = std::getline(statFile, stat) ? stat.rfind(')') : std::string::npos;
        if (nameEnd == std::string::npos) {
            return; // gone while being read
        }
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string state, parent, group, session, tty, terminalGroup;
        unsigned long flags = 0;
        if (fields >> state >> parent >> group >> session >> tty >> terminalGroup >> flags &&
            (flags & exiting) == 0) {
            ++count;
        }
    });
    return count;
}

// How often the threads of this process named `name` went to sleep of their own accord (waits,
// polls, blocking reads): a count of their loops' turns, for tests that must see a thread look
// for work several times and find none, on any machine's speed.
inline long sleepsOfThreadsNamed(const std::string& name) {
    long sleeps = 0;
    forEachThreadNamed(name, [&](const std::string& task) {
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line)) {
            constexpr const char* key = "voluntary_ctxt_switches:";
            if (line.rfind(key, 0) == 0) {
                sleeps += std::stol(line.substr(std::string(key).size()));
            }
        }
    });
    return sleeps;
}

} // namespace orvane::fakes
