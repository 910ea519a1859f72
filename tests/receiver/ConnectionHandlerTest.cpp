/*
 * Checks what ConnectionHandler reports and sends as senders connect, say hello, get replaced,
 * leave or are refused, and that its owner never waits for an old connection to end. The handler
 * hands its events to Posts, and the test's thread, in the role of the owner, decides when they
 * run; holding one back shows whether it is dropped once out of date. Harness turns events into
 * lines of a log that can be compared whole, and Sender plays the remote end over a loopback pair.
 */
#include "receiver/ConnectionHandler.h"

#include "fakes/LoopbackPair.h"
#include "link/RecordIO.h"
#include "link/WireFormat.h"
#include "platform/Error.h"
#include "receiver/HostMemoryPipeline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::receiver {
namespace {

using namespace std::chrono_literals;

// The owner's thread is the test's: what the handler posts waits here until the test runs it.
class Posts {
public:
    // May be called from any thread. The returned function keeps a pointer to this object, which
    // must therefore outlive whatever may still post.
    ConnectionHandler::Post post() {
        return [this](std::function<void()> action) {
            std::lock_guard guard(mutex_);
            queue_.push_back(std::move(action));
            changed_.notify_all();
        };
    }
    // Runs what arrives until condition holds (bounded, so that a failing test ends).
    bool runUntil(const std::function<bool()>& condition) {
        // One deadline for the whole call, not one for each action, so a steady stream of posts
        // does not move it.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Checked without the lock, which is enough for state that only the actions change, since
        // they run on this same thread. A condition that already holds runs nothing.
        while (!condition()) {
            std::unique_lock lock(mutex_);
            // The predicate also catches an action queued before the wait began; false means the
            // queue was still empty at the deadline.
            if (!changed_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
                return false;
            }
            auto action = std::move(queue_.front());
            queue_.pop_front();
            // The action runs unlocked because it may post again, and locking this mutex twice on
            // one thread would deadlock.
            lock.unlock();
            action();
        }
        return true;
    }
    // Runs everything that has arrived so far.
    void runPending() {
        std::unique_lock lock(mutex_);
        std::deque<std::function<void()>> pending;
        // Takes what is there now in one step. Actions posted by those being run stay queued for a
        // later call, so the loop is bound to end.
        pending.swap(queue_);
        lock.unlock();
        for (auto& action : pending) {
            action();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
};

struct Harness {
    // The callbacks capture the harness, so it must outlive the handler; tests declare it first
    // and the handler after it, and locals are destroyed in reverse order.
    std::unique_ptr<ConnectionHandler> make() {
        ConnectionHandler::Events events;
        events.onHello = [this](const std::string& peer, const link::HelloMessage& hello) {
            log.push_back("hello " + peer + " " + std::to_string(hello.width) + "x" +
                          std::to_string(hello.height));
        };
        events.onClosed = [this](const std::string& peer, const std::string& error) {
            log.push_back("closed " + peer + ": " + error);
        };
        events.onReplaced = [this](const std::string& previous, const std::string& peer) {
            log.push_back("replaced " + previous + " by " + peer);
        };
        events.onRefused = [this](const std::string& peer, const std::string& error) {
            log.push_back("refused " + peer + ": " + error);
        };
        return std::make_unique<ConnectionHandler>(
            stats,
            [this]() -> std::unique_ptr<ReceivePipeline> {
                // Read when the handler asks for a pipeline, not when the handler is made. The
                // text thrown here is what the refused event is expected to carry.
                if (refuse) {
                    throw platform::Error("No OpenGL device");
                }
                return std::make_unique<HostMemoryPipeline>(stats);
            },
            posts.post(), events);
    }

    std::shared_ptr<measurement::ReceiverStats> stats = std::make_shared<measurement::ReceiverStats>();
    Posts posts;
    std::vector<std::string> log;
    bool refuse = false;
};

// The sending end of a connection, driven by the test.
struct Sender {
    Sender() { pair.client->setReadTimeout(20); }
    void hello() {
        link::HelloMessage message;
        message.width = 64;
        message.height = 48;
        link::RecordIO::write(*pair.client, link::WireFormat::encodeHello(message));
    }
    // Takes the record off the stream, so successive calls check the order in which records were
    // sent.
    std::uint32_t nextType() { return link::WireFormat::typeCode(link::RecordIO::read(*pair.client)); }
    // Skips whatever records are still under way and returns the text of the error that ends
    // reading, so callers need not know how many replies were sent before the close.
    std::string endOfStream() {
        try {
            while (true) {
                link::RecordIO::read(*pair.client);
            }
        } catch (const platform::Error& error) {
            return error.what();
        }
    }
    // The handler names a connection by the description of its own end, so the expected log lines
    // are built from the server side of the pair.
    std::string peer() const { return pair.server->peerDescription(); }

    fakes::LoopbackPair pair;
};

constexpr auto code = [](link::MessageType type) { return static_cast<std::uint32_t>(type); };

TEST(ConnectionHandlerTest, ASenderIsReportedToOnlyAfterItsHello) {
    Harness h;
    auto handler = h.make();
    Sender sender;
    handler->accept(sender.pair.server);
    EXPECT_TRUE(handler->connected());
    EXPECT_EQ(handler->peer(), sender.peer());
    // If this sent anything, a report would stand in the stream ahead of the hello reply and the
    // first nextType below would fail.
    handler->tick(); // before the hello: no reports
    sender.hello();
    // The posted hello has to run on this thread before the next tick, as the handler is only
    // expected to report once its owner has learned of the hello.
    ASSERT_TRUE(h.posts.runUntil([&] { return !h.log.empty(); }));
    EXPECT_EQ(h.log, std::vector<std::string>{"hello " + sender.peer() + " 64x48"});
    handler->tick();
    EXPECT_EQ(sender.nextType(), code(link::MessageType::helloReply));
    EXPECT_EQ(sender.nextType(), code(link::MessageType::displayReport));
    EXPECT_EQ(sender.nextType(), code(link::MessageType::paceReport));
}

TEST(ConnectionHandlerTest, ANewSenderReplacesTheOldOneWhoseLateEndIsDropped) {
    Harness h;
    auto handler = h.make();
    Sender first;
    handler->accept(first.pair.server);
    first.hello();
    ASSERT_TRUE(h.posts.runUntil([&] { return h.log.size() == 1; }));
    Sender second;
    handler->accept(second.pair.server);
    // The reply to the first hello was sent before the replacement and is still readable; after it
    // comes the end of the stream.
    EXPECT_EQ(first.nextType(), code(link::MessageType::helloReply));
    EXPECT_EQ(first.endOfStream(), "Connection closed");
    h.posts.runPending(); // the first connection's end, if it was posted, changes nothing
    EXPECT_TRUE(handler->connected());
    EXPECT_EQ(handler->peer(), second.peer());
    // There is no "closed" line for the first sender: being replaced is its only reported end.
    EXPECT_EQ(h.log, (std::vector<std::string>{"hello " + first.peer() + " 64x48",
                                               "replaced " + first.peer() + " by " + second.peer()}));
}

TEST(ConnectionHandlerTest, EndsAndRefusalsAreReportedAndLeaveNoConnection) {
    struct Case {
        const char* name;
        bool refuse;
        bool senderLeaves;
        // The % marks where the peer's description goes, which is known only once the loopback
        // pair exists.
        std::string event; // after the peer
    };
    const Case cases[] = {
        {"the sender leaves", false, true, "closed %: Connection closed"},
        {"no pipeline", true, false, "refused %: No OpenGL device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.refuse = c.refuse;
        auto handler = h.make();
        Sender sender;
        handler->accept(sender.pair.server);
        if (c.senderLeaves) {
            sender.pair.client->close();
        } else {
            // Here the sender stays, so the end it reads must come from the handler. In the other
            // case it has closed its own end and has nothing to read.
            EXPECT_EQ(sender.endOfStream(), "Connection closed") << "the refused stream is closed";
        }
        ASSERT_TRUE(h.posts.runUntil([&] { return !h.log.empty(); }));
        std::string expected = c.event;
        expected.replace(expected.find('%'), 1, sender.peer());
        EXPECT_EQ(h.log, std::vector<std::string>{expected});
        EXPECT_FALSE(handler->connected());
        EXPECT_EQ(handler->peer(), "");
    }
}

TEST(ConnectionHandlerTest, WhatArrivesAfterCloseOrDestructionIsDropped) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        Harness h;
        auto handler = h.make();
        Sender sender;
        handler->accept(sender.pair.server);
        sender.hello();
        EXPECT_EQ(sender.nextType(), code(link::MessageType::helloReply)); // the hello is posted by now
        if (destroy) {
            handler.reset();
        } else {
            handler->close();
            EXPECT_FALSE(handler->connected());
        }
        EXPECT_EQ(sender.endOfStream(), "Connection closed");
        // Runs the hello held back since before the close. The action must notice that its
        // connection, or even the handler itself, is gone, and report nothing.
        h.posts.runPending();
        // front() is evaluated only if the expectation fails, so it is not called on an empty log.
        EXPECT_TRUE(h.log.empty()) << h.log.front();
    }
}

// A pipeline that takes as long as the test wants to go, as one still drawing its last frames
// or stopping a driver does (its shutdown itself is quick, as it must be).
class SlowPipeline : public ReceivePipeline {
public:
    SlowPipeline(std::shared_ptr<measurement::ReceiverStats> stats, std::shared_future<void> released,
                 std::atomic<bool>& shutDown)
        : inner_(std::move(stats))
        , released_(std::move(released))
        , shutDown_(shutDown) {}
    // Holds up the end of the connection until the test releases it. The flag is set after the
    // wait, so while it is false the destructor has not got past this point.
    ~SlowPipeline() override {
        released_.wait_for(10s); // bounded, so that a failing test still ends
        shutDown_ = true;
    }
    std::shared_ptr<FrameSink> frameSink() override { return inner_.frameSink(); }
    void setOnPresented(Presented presented) override { inner_.setOnPresented(std::move(presented)); }
    void shutdown() override { inner_.shutdown(); }

private:
    HostMemoryPipeline inner_;
    // Shared, so that one promise releases the pipelines of both connections.
    std::shared_future<void> released_;
    // Refers to a local of the test, which must outlive the pipeline; the test therefore waits for
    // the teardowns before it returns.
    std::atomic<bool>& shutDown_;
};

// The owner's thread never waits for a connection's threads: the next sender is served while
// the old connection is still being torn down.
TEST(ConnectionHandlerTest, TheNextSenderIsServedWhileTheOldConnectionIsStillEnding) {
    Harness h;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> firstShutDown{false};
    std::atomic<bool> secondShutDown{false};
    int made = 0;
    ConnectionHandler::Events events;
    auto handler = std::make_unique<ConnectionHandler>(
        h.stats,
        [&]() -> std::unique_ptr<ReceivePipeline> {
            // made++ gives 0 for the first connection and 1 for the second, so each pipeline sets
            // its own flag.
            return std::make_unique<SlowPipeline>(h.stats, released,
                                                  made++ == 0 ? firstShutDown : secondShutDown);
        },
        h.posts.post(), events);
    Sender first;
    handler->accept(first.pair.server);
    first.hello();
    EXPECT_EQ(first.nextType(), code(link::MessageType::helloReply));

    Sender second;
    handler->accept(second.pair.server); // replaces the first, whose shutdown now waits
    second.hello();
    EXPECT_EQ(second.nextType(), code(link::MessageType::helloReply));
    // The release has not been given yet, so a false flag together with the second reply shows
    // that the two connections overlapped.
    EXPECT_FALSE(firstShutDown) << "the second sender was served only after the first had ended";
    handler->close();
    // Both pipelines are still held back, so this short wait has to time out; close itself has
    // returned without waiting for them.
    EXPECT_FALSE(handler->waitForClosed(10ms));
    // Lets both destructors go on, after which the longer wait can succeed.
    release.set_value();
    EXPECT_TRUE(handler->waitForClosed(10s));
    EXPECT_TRUE(firstShutDown);
    EXPECT_TRUE(secondShutDown);
    EXPECT_EQ(first.endOfStream(), "Connection closed");
    EXPECT_EQ(second.endOfStream(), "Connection closed");
}

} // namespace
} // namespace orvane::receiver
