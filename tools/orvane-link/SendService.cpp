/*
 * Connects to a receiver on a worker thread, then streams a capture source to it. The worker posts
 * its result to the main thread, where connected() builds the frame sender and starts the source;
 * from then on frames pass from the source's callback straight to the sender. Outcomes are
 * reported on the main thread through started_ and closed_, and stopped_ silences both.
 */
#include "SendService.h"

#include "LinkConnector.h"
#include "link/WireFormat.h"
#include "platform/ThreadName.h"
#include "platform/qt/MainThread.h"

namespace orvane::tools {

SendService::SendService(HostPort target, std::unique_ptr<CaptureSource> source,
                         link::SharedSettings settings, std::shared_ptr<measurement::SenderStats> stats,
                         std::function<void(std::optional<std::string>)> started,
                         std::function<void(std::string)> closed)
    : target_(std::move(target))
    , source_(std::move(source))
    , settings_(settings)
    , stats_(std::move(stats))
    , started_(std::move(started))
    , closed_(std::move(closed)) {}

SendService::~SendService() {
    stop();
}

void SendService::start() {
    link::HelloMessage hello;
    // The size is read here and copied into the thread's closure, so the worker never touches the
    // source.
    hello.width = static_cast<std::uint32_t>(source_->width());
    hello.height = static_cast<std::uint32_t>(source_->height());
    connector_ = std::thread([this, hello] {
        platform::ThreadName::setCurrent("Orvane.connect");
        try {
            auto stream = LinkConnector::connect(target_, hello);
            platform::MainThread::post(&context_, [this, stream] { connected(stream); });
        } catch (const platform::Error& error) {
            platform::MainThread::post(&context_, [this, text = std::string(error.what())] {
                // The callback is moved out of its member before it is called, so it cannot run a
                // second time.
                if (!stopped_ && started_) {
                    std::exchange(started_, nullptr)(text);
                }
            });
        }
    });
}

void SendService::connected(std::shared_ptr<link::TCPStream> stream) {
    // stop() joins the worker, but a result it posted earlier can still be queued; such a stream
    // is closed here instead of being used.
    if (stopped_) {
        stream->close();
        return;
    }
    stream_ = stream;
    sender_ = std::make_unique<sender::FrameSender>(
        stream, source_->width(), source_->height(), stats_, settings_,
        [this](const platform::Error& error) {
            // Send or ack thread: the sender is ended on the main thread.
            platform::MainThread::post(&context_, [this, text = std::string(error.what())] {
                if (!stopped_ && closed_) {
                    std::exchange(closed_, nullptr)(text);
                }
            });
        },
        // The peer's settings would go to the user-defaults store; a tool leaves that alone.
        [](const link::SharedSettings&) {});
    sender_->start();
    // The frame callback holds raw pointers, which stay valid because stop() stops the source
    // before it releases the sender.
    sender::FrameSender* frameSender = sender_.get();
    measurement::SenderStats* stats = stats_.get();
    // Registered before the source starts, so an end right after starting is reported too.
    source_->onEnd([this](std::string error) {
        // A thread of the source: the connection is ended on the main thread, as for a send error.
        platform::MainThread::post(&context_, [this, error = std::move(error)] {
            if (!stopped_ && closed_) {
                std::exchange(closed_, nullptr)(error);
            }
        });
    });
    try {
        source_->start([frameSender, stats](sender::CapturedFrame frame) {
            stats->recordCaptured();
            frameSender->submit(std::move(frame));
        });
    } catch (const platform::Error& error) {
        // A source that cannot start is reported through started_, like a failed connection, and
        // not through closed_.
        sender_->stop();
        if (started_) {
            std::exchange(started_, nullptr)(std::string(error.what()));
        }
        return;
    }
    // Success is reported only now, with both the sender and the source started.
    if (started_) {
        std::exchange(started_, nullptr)(std::nullopt);
    }
}

void SendService::stop() {
    // Set first, so callbacks already queued for the main thread do nothing. The source stops
    // before the sender it feeds. The join then waits for a connection attempt still in progress,
    // so this call can block. The destructor comes through here again after an explicit stop,
    // which the null and joinable checks allow for.
    stopped_ = true;
    source_->stop();
    if (sender_) {
        sender_->stop();
    }
    if (connector_.joinable()) {
        connector_.join();
    }
    sender_.reset();
}

} // namespace orvane::tools
