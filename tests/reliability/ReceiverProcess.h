#pragma once

#include "platform/ProcessFigures.h"
#include "tools/ToolProcess.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::reliability {

// `orvane-link receive` with one sink, on a free loopback port, watched from outside: what it
// prints about each sender and what it holds (memory, descriptors, threads) from /proc.
class ReceiverProcess {
public:
    explicit ReceiverProcess(const std::string& sink);

    // "127.0.0.1:PORT", empty when the receiver did not start.
    const std::string& address() const { return address_; }

    // True once the receiver's diagnostics contain text (within the time).
    bool noted(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The line the receiver prints when it ends a sender's connection, up to the reason.
    static std::string endOf(const std::string& peer) { return "sender " + peer + " disconnected: "; }
    std::string errors() { return process_.errors(); }

    std::uint64_t residentBytes() const { return platform::testing::residentBytes(process_.pid()); }
    std::uint64_t peakResidentBytes() const { return platform::testing::peakResidentBytes(process_.pid()); }
    // Makes the peak start again from what is resident now.
    void resetPeak() const;
    int descriptors() const { return platform::testing::openDescriptors(process_.pid()); }
    int threads() const { return platform::testing::threadCount(process_.pid()); }

    // SIGTERM, then the exit status, or none when it did not end within the time.
    std::optional<int> terminate(std::chrono::milliseconds timeout);

private:
    tools::ToolProcess process_;
    std::string address_;
};

} // namespace orvane::reliability
