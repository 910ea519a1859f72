/*
 * Connects to a receiver and passes captured frames to it until the run is stopped or one side
 * ends. start launches a coroutine whose blocking connect runs away from the main thread; a good
 * result goes to connected, which builds the frame sender, puts it in link_ and starts the source.
 * Frames then travel from the source's callback through link_ to the sender. Ends reported by the
 * sender or the source are posted back to the main thread, where failed prints the first one and
 * ends the loop with status 1.
 */
#include "Sending.h"

#include "ToolOutput.h"
#include "link/SocketAddress.h"
#include "platform/TaskCancellation.h"
#include "platform/qt/BlockingCall.h"
#include "platform/qt/MainThread.h"
#include "sender/FrameSender.h"
#include "sender/ReceiverConnector.h"
#include "settings/StoredDefaults.h"

namespace orvane::tools {

Sending::Sending(RunLoop& loop, HostPort target, std::unique_ptr<CaptureSource> source,
                 std::shared_ptr<measurement::SenderStats> stats, std::uint32_t encodings)
    : loop_(loop)
    , target_(std::move(target))
    , source_(std::move(source))
    , stats_(std::move(stats))
    , encodings_(encodings) {
    const settings::StoredDefaults stored;
    // A problem is only noted: the settings are still taken from stored below, so the run goes on.
    if (stored.problem()) {
        ToolOutput::note("ignoring the settings file: " + *stored.problem());
    }
    settings_ = stored.sharedSettings();
}

Sending::~Sending() {
    stop();
}

void Sending::start(std::function<void()> streaming) {
    streaming_ = std::move(streaming);
    const link::HelloMessage hello =
        sender::ReceiverConnector::hello(static_cast<std::uint32_t>(source_->width()),
                                         static_cast<std::uint32_t>(source_->height()), encodings_);
    platform::MainThread::start(&context_, connect(this, target_, hello, connecting_));
}

platform::Task<void> Sending::connect(Sending* self, HostPort target, link::HelloMessage hello,
                                      platform::CancellationToken token) {
    // The connector watches a TaskCancellation, not the token, so the callback hands a cancelled
    // token on to it. That is how stop() reaches an attempt in progress.
    auto cancellation = std::make_shared<platform::TaskCancellation>();
    const auto cancelled = token.onCancel([cancellation] { cancellation->cancel(); });
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto step = [target, hello, cancellation] {
        return sender::ReceiverConnector::connect(link::SocketAddress::resolve(target.host, target.port), 0,
                                                  hello, *cancellation);
    };
    std::optional<sender::ReceiverConnector::Connection> stream;
    try {
        stream = co_await platform::BlockingCall(token, std::move(step));
    } catch (const platform::Error& error) {
        // stop() cancels the token, so an error that arrives after it is dropped and self is left
        // untouched.
        if (!token.isCancelled()) {
            self->failed(error.what());
        }
        co_return;
    }
    if (stream && !token.isCancelled()) {
        self->connected(std::move(*stream));
    }
}

void Sending::connected(sender::ReceiverConnector::Connection connection) {
    const std::shared_ptr<link::TCPStream> stream = connection.stream;
    if (stopped_) {
        stream->close();
        return;
    }
    const auto ended = [this](std::string error) {
        // A thread of the sender or the source: the run is ended on the main thread.
        platform::MainThread::post(&context_, [this, error = std::move(error)] {
            if (!stopped_) {
                failed(error);
            }
        });
    };
    sender_ = std::make_shared<sender::FrameSender>(
        stream, source_->width(), source_->height(), stats_, settings_,
        [ended](const platform::Error& error) { ended(error.what()); },
        // The peer's settings would go to the user-defaults store; a tool leaves that alone.
        [](const link::SharedSettings&) {}, connection.encodings);
    sender_->start();
    link_->setSender(sender_);
    source_->onEnd(ended);
    // The sender is in link_ before the source starts, so the first frame finds it there. If the
    // source throws, both steps are undone before the failure is reported, and streaming() is
    // false again.
    try {
        source_->start([link = link_, stats = stats_](sender::CapturedFrame frame) {
            stats->recordCaptured();
            link->deliver(frame);
        });
    } catch (const platform::Error& error) {
        link_->setSender(nullptr);
        sender_.reset();
        failed(error.what());
        return;
    }
    if (streaming_) {
        // Emptied before the call, so the callback runs at most once for each start.
        std::exchange(streaming_, nullptr)();
    }
}

void Sending::failed(const std::string& error) {
    if (std::exchange(failed_, true)) {
        return; // the sender and the source may both end; the first tells why
    }
    ToolOutput::error(error);
    loop_.end(1);
}

void Sending::stop() {
    // Set first, so that an end posted while the source and sender shut down is ignored. The
    // destructor calls stop() again after an explicit one, so each step here has to bear
    // repeating.
    stopped_ = true;
    connecting_.cancel();
    source_->stop();
    link_->setSender(nullptr);
    sender_.reset();
}

} // namespace orvane::tools
