/*
 * Runs one sender's connection at a time, from acceptance to teardown. accept builds a pipeline
 * and a receiver that feeds it, wires the two together and starts the receiver. The receiver's
 * callbacks do no work themselves: they post functions that hold only a weak reference to the
 * connection, so a report that comes too late finds nothing to act on. Replacement, an error from
 * the link, an explicit close and destruction all end in the same close.
 */
#include "receiver/ConnectionHandler.h"

#include "platform/Error.h"
#include "receiver/FrameReceiver.h"

namespace orvane::receiver {

struct ConnectionHandler::Connection {
    std::string peer;
    std::unique_ptr<ReceivePipeline> pipeline;
    std::unique_ptr<FrameReceiver> receiver;
    bool helloSeen = false;

    // A receive thread waiting for a slot only returns once the pipeline shuts down.
    void close() {
        if (pipeline) {
            pipeline->shutdown();
        }
        // The receiver goes before the pipeline, since it was built on the pipeline's frame sink.
        // Running close again is harmless: by then both pointers are null.
        receiver.reset();
        pipeline.reset();
    }
    ~Connection() { close(); }
};

ConnectionHandler::ConnectionHandler(std::shared_ptr<measurement::ReceiverStats> stats,
                                     MakePipeline makePipeline, Post post, Events events)
    : stats_(std::move(stats))
    , makePipeline_(std::move(makePipeline))
    , post_(std::move(post))
    , events_(std::move(events)) {}

ConnectionHandler::~ConnectionHandler() {
    close();
}

std::string ConnectionHandler::peer() const {
    return connection_ ? connection_->peer : std::string();
}

void ConnectionHandler::accept(std::shared_ptr<link::TCPStream> stream) {
    if (connection_) {
        if (events_.onReplaced) {
            events_.onReplaced(connection_->peer, stream->peerDescription());
        }
        close();
    }
    // Reset only after the old connection is closed, so that its receiver, which shares these
    // statistics, cannot add to the new link's figures.
    stats_->resetLink();
    auto connection = std::make_shared<Connection>();
    connection->peer = stream->peerDescription();
    try {
        connection->pipeline = makePipeline_();
    } catch (const platform::Error& error) {
        // The previous sender has already been closed by now, so a refusal leaves no current
        // connection.
        stream->close();
        if (events_.onRefused) {
            events_.onRefused(connection->peer, error.what());
        }
        return;
    }
    // The receive thread's reports reach the owner's thread only while this connection is current.
    const std::weak_ptr<Connection> weak = connection;
    FrameReceiver::Callbacks callbacks;
    callbacks.onHello = [this, weak](const link::HelloMessage& hello) {
        post_([this, weak, hello] {
            // this is a plain pointer and is used only once the lock succeeds; after the handler
            // has dropped the connection, the posted function does nothing.
            if (auto c = weak.lock()) {
                c->helloSeen = true;
                if (events_.onHello) {
                    events_.onHello(c->peer, hello);
                }
            }
        });
    };
    callbacks.onSettings = [this, weak](const link::SharedSettings& settings) {
        post_([weak, settings] {
            if (auto c = weak.lock()) {
                c->pipeline->applySettings(settings);
            }
        });
    };
    callbacks.onTimingRequest = [this, weak](const link::TimingRequestMessage& request) {
        post_([weak, request] {
            if (auto c = weak.lock()) {
                FrameReceiver* receiver = c->receiver.get();
                c->pipeline->requestTiming(request, [receiver](const link::FrameTimingMessage& timing) {
                    receiver->sendFrameTiming(timing);
                });
            }
        });
    };
    callbacks.onClose = [this, weak](const platform::Error& error) {
        // The text is copied because the error is only passed by reference and the posted function
        // runs later.
        post_([this, weak, text = std::string(error.what())] {
            if (auto c = weak.lock()) {
                ended(c, text);
            }
        });
    };
    connection->receiver = std::make_unique<FrameReceiver>(stream, connection->pipeline->frameSink(), stats_,
                                                           std::move(callbacks));
    FrameReceiver* receiver = connection->receiver.get();
    connection->pipeline->setOnPresented([receiver](std::uint64_t frameID, std::uint64_t glassTime) {
        receiver->presented(frameID, glassTime);
    });
    // Made current before the receiver starts: the posted reports need this strong reference to
    // lock, and ended ignores a connection that is not the current one.
    connection_ = std::move(connection);
    connection_->receiver->start();
}

void ConnectionHandler::ended(const std::shared_ptr<Connection>& connection, const std::string& error) {
    if (connection != connection_) {
        return;
    }
    if (events_.onClosed) {
        events_.onClosed(connection->peer, error);
    }
    // onClosed may have called close or accept itself; a connection accepted there must not be
    // closed here.
    if (connection == connection_) {
        close();
    }
}

measurement::ReceiverSnapshot ConnectionHandler::tick() {
    // The snapshot is taken with or without a sender, so statistics intervals keep their rhythm
    // between connections.
    const measurement::ReceiverSnapshot snapshot = stats_->snapshot();
    if (connection_ && connection_->helloSeen) {
        connection_->receiver->sendReports(snapshot);
    }
    return snapshot;
}

void ConnectionHandler::sendSettings(const link::SharedSettings& settings) {
    if (connection_) {
        connection_->receiver->sendSettings(settings);
    }
}

void ConnectionHandler::close() {
    // Moved out first, so connected() is already false during the teardown and a nested call finds
    // nothing to close.
    if (auto connection = std::move(connection_)) {
        connection->close();
    }
}

} // namespace orvane::receiver
