#pragma once

#include "CaptureSource.h"
#include "HostPort.h"
#include "link/SharedSettings.h"
#include "link/TCPStream.h"
#include "measurement/SenderStats.h"
#include "sender/FrameSender.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace orvane::tools {

// A sender: connects and exchanges hellos on a worker thread (so that a receiver in the same
// process keeps running), then feeds a FrameSender from a capture source. Main thread.
class SendService {
public:
    // started: once, with the error text when connecting or the hello failed.
    // closed: once at most, when the running connection or its source ends by itself (not after stop).
    SendService(HostPort target, std::unique_ptr<CaptureSource> source, link::SharedSettings settings,
                std::shared_ptr<measurement::SenderStats> stats,
                std::function<void(std::optional<std::string> error)> started,
                std::function<void(std::string error)> closed);
    ~SendService();
    SendService(const SendService&) = delete;
    SendService& operator=(const SendService&) = delete;

    void start();
    // Ends the connection (nothing is reported) and waits for every thread.
    void stop();
    bool running() const { return sender_ != nullptr; }

private:
    void connected(std::shared_ptr<link::TCPStream> stream);

    const HostPort target_;
    const std::unique_ptr<CaptureSource> source_;
    const link::SharedSettings settings_;
    const std::shared_ptr<measurement::SenderStats> stats_;
    std::function<void(std::optional<std::string>)> started_;
    std::function<void(std::string)> closed_;
    QObject context_;
    std::thread connector_;
    std::shared_ptr<link::TCPStream> stream_;
    std::unique_ptr<sender::FrameSender> sender_;
    bool stopped_ = false;
};

} // namespace orvane::tools
