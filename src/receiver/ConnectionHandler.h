#pragma once

#include "link/Messages.h"
#include "link/TCPStream.h"
#include "measurement/ReceiverSnapshot.h"
#include "measurement/ReceiverStats.h"
#include "receiver/ConnectionTeardown.h"
#include "receiver/ReceivePipeline.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace orvane::receiver {

class FrameReceiver;

// A receiver's connections: it serves one sender at a time (an accepted sender replaces the
// current one), runs a FrameReceiver into a new pipeline for each, and, on every tick, closes the
// statistics interval and reports it to a sender whose hello has arrived.
//
// Everything here belongs to the owner's thread (the main thread of a program). What the receive
// threads report is handed over to it through `post`; a report of a connection that has been closed
// or replaced meanwhile is dropped.
//
// The owner's thread never waits for a connection's threads: a connection that ends, is replaced
// or closed is torn down on a thread of its own (ConnectionTeardown), so that the next sender is
// served at once whatever the old one's threads are still doing. Once retired a connection posts
// nothing more, so its teardown may outlive the handler (bounded: see ConnectionTeardown).
class ConnectionHandler {
public:
    // Runs a function on the owner's thread later.
    using Post = std::function<void(std::function<void()>)>;
    // Makes the pipeline of a new connection; throws platform::Error when it cannot be had.
    using MakePipeline = std::function<std::unique_ptr<ReceivePipeline>()>;

    // What happened to the connections, on the owner's thread. Any may be empty.
    struct Events {
        // The sender's hello arrived and was answered.
        std::function<void(const std::string& peer, const link::HelloMessage& hello)> onHello;
        // The connection ended by itself (the sender left, or a wire or transport error).
        std::function<void(const std::string& peer, const std::string& error)> onClosed;
        // A newly accepted sender replaces the current one.
        std::function<void(const std::string& previous, const std::string& peer)> onReplaced;
        // No pipeline could be made for the sender; its stream is closed.
        std::function<void(const std::string& peer, const std::string& error)> onRefused;
    };

    ConnectionHandler(std::shared_ptr<measurement::ReceiverStats> stats, MakePipeline makePipeline, Post post,
                      Events events);
    // Closes the current connection.
    ~ConnectionHandler();
    ConnectionHandler(const ConnectionHandler&) = delete;
    ConnectionHandler& operator=(const ConnectionHandler&) = delete;

    // The encodings later connections accept when their hello offers them (Encodings bits).
    void setEncodings(std::uint32_t encodings) { encodings_ = encodings; }
    // A stream a listener accepted: it becomes the current connection.
    void accept(std::shared_ptr<link::TCPStream> stream);
    // Closes the statistics interval; a sender whose hello has arrived gets the display and pace
    // reports of it.
    measurement::ReceiverSnapshot tick();
    // Sends settings to the current sender, if any; dropped otherwise.
    void sendSettings(const link::SharedSettings& settings);
    bool connected() const { return connection_ != nullptr; }
    // The current sender's address, or empty.
    std::string peer() const;
    // Ends the current connection, if any (nothing is reported): its pipeline is shut down and its
    // receive thread joined on a teardown thread. Returns at once.
    void close();
    // Waits until every connection ended so far has been torn down, at most `limit`; true when all
    // have. For an owner that ends a run and wants the last frames drawn counted.
    bool waitForClosed(std::chrono::milliseconds limit);

private:
    struct Connection;

    void ended(const std::shared_ptr<Connection>& connection, const std::string& error);
    // Hands the current connection to a teardown thread.
    void retire();

    const std::shared_ptr<measurement::ReceiverStats> stats_;
    const MakePipeline makePipeline_;
    const Post post_;
    const Events events_;
    // Before the connection: destroyed after it, awaiting (bounded) the teardowns it started.
    ConnectionTeardown teardowns_{std::chrono::seconds(2)};
    std::shared_ptr<Connection> connection_;
    std::uint32_t encodings_ = 0;
};

} // namespace orvane::receiver
