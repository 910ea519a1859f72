#include "ReceiverProcess.h"

#include "fakes/Eventually.h"

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace orvane::reliability {

namespace {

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

} // namespace

ReceiverProcess::ReceiverProcess(const std::string& sink)
    : process_({"receive", "--listen", "127.0.0.1:0", "--json", "--sink", sink}) {
    const auto first = process_.readLine(std::chrono::seconds(20));
    if (!first) {
        return;
    }
    const auto line = nlohmann::json::parse(*first, nullptr, false);
    if (line.is_object() && line.contains("listening")) {
        address_ = line["listening"].get<std::string>();
    }
}

bool ReceiverProcess::noted(const std::string& text, std::chrono::milliseconds timeout) {
    return fakes::eventually([&] { return process_.errors().find(text) != std::string::npos; }, timeout);
}

std::string ReceiverProcess::proc(const std::string& entry) const {
    return "/proc/" + std::to_string(process_.pid()) + "/" + entry;
}

std::uint64_t ReceiverProcess::statusBytes(const std::string& field) const {
    std::ifstream status(proc("status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            std::istringstream value(line.substr(field.size()));
            std::uint64_t kilobytes = 0;
            value >> kilobytes;
            return kilobytes * 1024;
        }
    }
    return 0;
}

void ReceiverProcess::resetPeak() const {
    std::ofstream(proc("clear_refs")) << "5\n";
}

int ReceiverProcess::descriptors() const {
    return entriesIn(proc("fd"));
}

int ReceiverProcess::threads() const {
    return entriesIn(proc("task"));
}

std::optional<int> ReceiverProcess::terminate(std::chrono::milliseconds timeout) {
    process_.signal(SIGTERM);
    return process_.wait(timeout);
}

} // namespace orvane::reliability
