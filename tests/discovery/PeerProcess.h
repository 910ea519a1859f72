#pragma once

#include <QProcess>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::discovery::testing {

// The discovery_peer helper as a child process: commands go to its input, its answers come back
// as lines. Stopped (by its own PID) when the object goes.
class PeerProcess {
public:
    // In the peer's network namespace with the peer's bus.
    PeerProcess(const std::string& netns, const std::string& bus);
    // Here, with the given bus address (for a bus that does not exist, say).
    explicit PeerProcess(const std::string& bus);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool isReady() const { return ready_; }
    void send(const std::string& command);
    // The first line not yet taken that satisfies the condition,
    // waiting (with the event loop running) up to limit. Earlier non-matching lines stay.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& condition,
                                           std::chrono::milliseconds limit);
    // Lines received and not taken.
    const std::vector<std::string>& lines() const { return lines_; }

private:
    void start(const QString& program, const QStringList& arguments, const std::string& bus);
    void readLines();

    QProcess process_;
    std::string pending_;
    std::vector<std::string> lines_;
    bool ready_ = false;
};

} // namespace orvane::discovery::testing
