#pragma once

#include "CaptureSource.h"
#include "HostPort.h"
#include "RunLoop.h"
#include "link/SharedSettings.h"
#include "link/TCPStream.h"
#include "measurement/SenderStats.h"
#include "platform/qt/CancellationToken.h"
#include "platform/qt/Task.h"
#include "sender/CaptureLink.h"
#include "sender/ReceiverConnector.h"

#include <QObject>
#include <functional>
#include <memory>

namespace orvane::sender {
class FrameSender;
}

namespace orvane::tools {

// The sending side of a command: connects and exchanges hellos off the main thread, then relays
// the capture source's frames to a frame sender. A failure to connect, or a connection or source
// that ends by itself, is shown on stderr and ends the run with status 1. Main thread.
class Sending {
public:
    // The shared settings come from the application's user defaults; encodings are those offered.
    Sending(RunLoop& loop, HostPort target, std::unique_ptr<CaptureSource> source,
            std::shared_ptr<measurement::SenderStats> stats, std::uint32_t encodings);
    ~Sending();
    Sending(const Sending&) = delete;
    Sending& operator=(const Sending&) = delete;

    // streaming runs once frames flow.
    void start(std::function<void()> streaming);
    // Ends the connection and the source (nothing is reported).
    void stop();
    bool streaming() const { return sender_ != nullptr; }

private:
    static platform::Task<void> connect(Sending* self, HostPort target, link::HelloMessage hello,
                                        platform::CancellationToken token);
    void connected(sender::ReceiverConnector::Connection connection);
    void failed(const std::string& error);

    RunLoop& loop_;
    const HostPort target_;
    const std::unique_ptr<CaptureSource> source_;
    const std::shared_ptr<measurement::SenderStats> stats_;
    link::SharedSettings settings_;
    const std::uint32_t encodings_;
    const std::shared_ptr<sender::CaptureLink> link_ = std::make_shared<sender::CaptureLink>();
    std::function<void()> streaming_;
    platform::CancellationToken connecting_;
    std::shared_ptr<sender::FrameSender> sender_;
    bool stopped_ = false;
    bool failed_ = false;
    QObject context_; // last: the connect task and the posts end with it, first
};

} // namespace orvane::tools
