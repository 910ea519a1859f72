/*
 * Runs the receiver tool as a child process, takes its address from the first line of JSON it
 * prints, and then follows it through its error output, /proc and signals.
 */
#include "ReceiverProcess.h"

#include "fakes/Eventually.h"

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>

namespace orvane::reliability {

ReceiverProcess::ReceiverProcess(const std::string& sink)
    : process_({"receive", "--listen", "127.0.0.1:0", "--json", "--sink", sink}) {
    const auto first = process_.readLine(std::chrono::seconds(20));
    if (!first) {
        return;
    }
    // With exceptions turned off, parse returns a discarded value for text that is not JSON;
    // is_object is then false and address_ stays empty.
    const auto line = nlohmann::json::parse(*first, nullptr, false);
    if (line.is_object() && line.contains("listening")) {
        address_ = line["listening"].get<std::string>();
    }
}

bool ReceiverProcess::noted(const std::string& text, std::chrono::milliseconds timeout) {
    return fakes::eventually([&] { return process_.errors().find(text) != std::string::npos; }, timeout);
}

void ReceiverProcess::resetPeak() const {
    std::ofstream("/proc/" + std::to_string(process_.pid()) + "/clear_refs") << "5\n";
}

std::optional<int> ReceiverProcess::terminate(std::chrono::milliseconds timeout) {
    process_.signal(SIGTERM);
    return process_.wait(timeout);
}

} // namespace orvane::reliability
