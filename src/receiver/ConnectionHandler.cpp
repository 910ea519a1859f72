#include "receiver/ConnectionHandler.h"

#include "platform/CallGate.h"
#include "platform/Error.h"
#include "receiver/FrameReceiver.h"

namespace orvane::receiver {

struct ConnectionHandler::Connection {
    std::string peer;
    std::unique_ptr<ReceivePipeline> pipeline;
    std::unique_ptr<FrameReceiver> receiver;
    bool helloSeen = false;
    // The owner's thread only: false once retired, so that reports already posted are dropped
    // without touching the handler, which may be gone by then.
    bool current = true;
    bool shutDown = false; // the pipeline's shutdown ran (on the owner's thread, at retirement)
    // Lets the receive thread hand reports to the owner's thread until the connection is retired.
    const std::shared_ptr<platform::CallGate> gate = std::make_shared<platform::CallGate>();

    // Quick, on the owner's thread: a receive thread waiting for a slot only returns once the
    // pipeline shuts down.
    void shutdown() {
        if (pipeline && !shutDown) {
            pipeline->shutdown();
            shutDown = true;
        }
    }
    // On a teardown thread: waits for the receive thread, then lets the pipeline go.
    void close() {
        shutdown();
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
    retire();
}

void ConnectionHandler::retire() {
    std::shared_ptr<Connection> connection = std::move(connection_);
    if (!connection) {
        return;
    }
    connection->current = false;
    connection->gate->close();
    // Stopping the pipeline is quick and wakes a receive thread waiting for a slot; waiting for
    // that thread, and whatever the pipeline does as it goes, is the teardown thread's.
    connection->shutdown();
    teardowns_.start([connection = std::move(connection)]() mutable {
        connection->close();
        connection.reset();
    });
}

bool ConnectionHandler::waitForClosed(std::chrono::milliseconds limit) {
    return teardowns_.waitForAll(limit);
}

std::string ConnectionHandler::peer() const {
    return connection_ ? connection_->peer : std::string();
}

void ConnectionHandler::accept(std::shared_ptr<link::TCPStream> stream) {
    if (connection_) {
        if (events_.onReplaced) {
            events_.onReplaced(connection_->peer, stream->peerDescription());
        }
        retire();
    }
    stats_->resetLink();
    auto connection = std::make_shared<Connection>();
    connection->peer = stream->peerDescription();
    try {
        connection->pipeline = makePipeline_();
    } catch (const platform::Error& error) {
        stream->close();
        if (events_.onRefused) {
            events_.onRefused(connection->peer, error.what());
        }
        return;
    }
    // The receive thread's reports reach the owner's thread only while this connection is current:
    // the gate stops them at retirement, and what was posted before is dropped there.
    const std::weak_ptr<Connection> weak = connection;
    const std::shared_ptr<platform::CallGate> gate = connection->gate;
    const Post post = post_;
    FrameReceiver::Callbacks callbacks;
    callbacks.onHello = [this, weak, gate, post](const link::HelloMessage& hello) {
        gate->call([&] {
            post([this, weak, hello] {
                if (auto c = weak.lock(); c && c->current) {
                    c->helloSeen = true;
                    if (events_.onHello) {
                        events_.onHello(c->peer, hello);
                    }
                }
            });
        });
    };
    callbacks.onSettings = [weak, gate, post](const link::SharedSettings& settings) {
        gate->call([&] {
            post([weak, settings] {
                if (auto c = weak.lock(); c && c->current) {
                    c->pipeline->applySettings(settings);
                }
            });
        });
    };
    callbacks.onTimingRequest = [weak, gate, post](const link::TimingRequestMessage& request) {
        gate->call([&] {
            post([weak, request] {
                if (auto c = weak.lock(); c && c->current) {
                    FrameReceiver* receiver = c->receiver.get();
                    c->pipeline->requestTiming(request, [receiver](const link::FrameTimingMessage& timing) {
                        receiver->sendFrameTiming(timing);
                    });
                }
            });
        });
    };
    callbacks.onClose = [this, weak, gate, post](const platform::Error& error) {
        gate->call([&] {
            post([this, weak, text = std::string(error.what())] {
                if (auto c = weak.lock(); c && c->current) {
                    ended(c, text);
                }
            });
        });
    };
    connection->receiver = std::make_unique<FrameReceiver>(stream, connection->pipeline->frameSink(), stats_,
                                                           std::move(callbacks), encodings_);
    FrameReceiver* receiver = connection->receiver.get();
    connection->pipeline->setOnPresented([receiver](std::uint64_t frameID, std::uint64_t glassTime) {
        receiver->presented(frameID, glassTime);
    });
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
    if (connection == connection_) {
        retire();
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
    retire();
}

} // namespace orvane::receiver
