/*
 * Checks that the AvahiPoll table of a QtAvahiPoll drives watches and timeouts from a running Qt
 * event loop. Each test registers a callback whose userdata is a log on the test's stack, lets the
 * loop run, then looks at what the log recorded. Waiting on a condition shows that an event comes;
 * spinning for a fixed time shows that no further one does. The watch tests get their events from
 * a pipe that the fixture opens anew for each test.
 */
#include "discovery/QtAvahiPoll.h"

#include "discovery/LiveNetwork.h"

#include <QElapsedTimer>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace orvane::discovery {
namespace {

using namespace std::chrono_literals;
using testing::QtLoopTest;

class QtAvahiPollTest : public QtLoopTest {
protected:
    void SetUp() override {
        QtLoopTest::SetUp();
        // Non-blocking matters: the read loops in drain() and onWatch() end when read() fails on
        // the empty pipe, where a blocking pipe would hang the test.
        ASSERT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    }
    void TearDown() override {
        close(fds_[0]);
        close(fds_[1]);
        QtLoopTest::TearDown();
    }
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void feed() { ASSERT_EQ(write(writeEnd(), "x", 1), 1); }
    void drain() {
        char buffer[64];
        while (read(readEnd(), buffer, sizeof buffer) > 0) {
        }
    }

    // An absolute wall-clock time, as the timeout calls take it, not a duration. Microseconds past
    // a full second carry over: at .950000 s, 80 ms more gives 1030000 micros, so one second is
    // added and 30000 stay.
    static timeval inMilliseconds(int milliseconds) {
        timeval now{};
        gettimeofday(&now, nullptr);
        long long micros = now.tv_usec + milliseconds * 1000LL;
        now.tv_sec += static_cast<time_t>(micros / 1000000);
        now.tv_usec = static_cast<suseconds_t>(micros % 1000000);
        return now;
    }

    QtAvahiPoll poll_;
    const AvahiPoll* api_ = poll_.api();

private:
    int fds_[2] = {-1, -1};
};

// The callback gets only the watch and this log, so the log carries the api table it needs for
// calling back. seenInside holds what watch_get_events() answered during the callback, next to the
// event passed as an argument.
struct WatchLog {
    const AvahiPoll* api = nullptr;
    std::vector<AvahiWatchEvent> events;
    std::vector<AvahiWatchEvent> seenInside;
    int fd = -1;
    bool freeInside = false;
};

void onWatch(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* userdata) {
    auto* log = static_cast<WatchLog*>(userdata);
    log->events.push_back(event);
    log->seenInside.push_back(log->api->watch_get_events(watch));
    log->fd = fd;
    char buffer[64];
    // The pipe is emptied so that it stops being readable; a byte left in it could be reported
    // again and upset the exact counts in the tests.
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    // Freeing comes last, since the watch must not be used afterwards.
    if (log->freeInside) {
        log->api->watch_free(watch);
    }
}

TEST_F(QtAvahiPollTest, WatchReportsInputAndFollowsUpdates) {
    WatchLog log;
    log.api = api_;
    AvahiWatch* watch = api_->watch_new(api_, readEnd(), AVAHI_WATCH_IN, onWatch, &log);
    ASSERT_NE(watch, nullptr);
    spinFor(30ms);
    EXPECT_TRUE(log.events.empty()); // nothing to read yet

    feed();
    ASSERT_TRUE(spinUntil([&] { return !log.events.empty(); }, 1s));
    EXPECT_EQ(log.events.front(), AVAHI_WATCH_IN);
    EXPECT_EQ(log.seenInside.front(), AVAHI_WATCH_IN);
    EXPECT_EQ(log.fd, readEnd());
    EXPECT_EQ(api_->watch_get_events(watch), AvahiWatchEvent{}); // only during the callback

    api_->watch_update(watch, AvahiWatchEvent{});
    // This byte is fed while the watch wants nothing, so it stays in the pipe. Turning the watch
    // on again below must report it without another feed.
    const size_t before = log.events.size();
    feed();
    spinFor(50ms);
    EXPECT_EQ(log.events.size(), before); // not wanted, not reported

    api_->watch_update(watch, AVAHI_WATCH_IN);
    ASSERT_TRUE(spinUntil([&] { return log.events.size() > before; }, 1s));
    api_->watch_free(watch);
    feed();
    spinFor(30ms);
    // The one extra event is the report after the watch was turned on again; the byte fed after
    // watch_free() adds none.
    EXPECT_EQ(log.events.size(), before + 1);
    drain();
}

TEST_F(QtAvahiPollTest, WatchMayBeFreedInsideItsCallback) {
    WatchLog log;
    log.api = api_;
    log.freeInside = true;
    // The handle is not kept: the callback frees the watch, and a second free here would be an
    // error.
    api_->watch_new(api_, readEnd(), AVAHI_WATCH_IN, onWatch, &log);
    feed();
    ASSERT_TRUE(spinUntil([&] { return !log.events.empty(); }, 1s));
    feed();
    spinFor(50ms);
    EXPECT_EQ(log.events.size(), 1u);
    drain();
}

// An empty pipe can be written to at once, so no feeding is needed. It also stays writable, which
// is why the callback turns the watch off to get exactly one event.
TEST_F(QtAvahiPollTest, WatchReportsOutput) {
    WatchLog log;
    log.api = api_;
    AvahiWatch* watch = api_->watch_new(
        api_, writeEnd(), AVAHI_WATCH_OUT,
        [](AvahiWatch* w, int, AvahiWatchEvent event, void* userdata) {
            auto* log = static_cast<WatchLog*>(userdata);
            log->events.push_back(event);
            log->api->watch_update(w, AvahiWatchEvent{}); // once is enough
        },
        &log);
    ASSERT_TRUE(spinUntil([&] { return !log.events.empty(); }, 1s));
    EXPECT_EQ(log.events.front(), AVAHI_WATCH_OUT);
    spinFor(30ms);
    EXPECT_EQ(log.events.size(), 1u);
    api_->watch_free(watch);
}

struct TimeoutLog {
    const AvahiPoll* api = nullptr;
    int fired = 0;
    bool freeInside = false;
    QElapsedTimer clock;
    // Milliseconds on the log's clock at the latest firing; -1 until then.
    qint64 firedAt = -1;
};

void onTimeout(AvahiTimeout* timeout, void* userdata) {
    auto* log = static_cast<TimeoutLog*>(userdata);
    ++log->fired;
    log->firedAt = log->clock.elapsed();
    if (log->freeInside) {
        log->api->timeout_free(timeout);
    }
}

TEST_F(QtAvahiPollTest, TimeoutFiresOnceAtItsTimeAndCanBeRearmed) {
    TimeoutLog log;
    log.api = api_;
    log.clock.start();
    timeval when = inMilliseconds(80);
    AvahiTimeout* timeout = api_->timeout_new(api_, &when, onTimeout, &log);
    ASSERT_TRUE(spinUntil([&] { return log.fired > 0; }, 2s));
    // One millisecond of slack: the deadline is wall-clock time in microseconds, while elapsed()
    // counts whole milliseconds on a clock of its own.
    EXPECT_GE(log.firedAt, 79);
    spinFor(150ms);
    EXPECT_EQ(log.fired, 1); // expired means disabled

    when = inMilliseconds(20);
    api_->timeout_update(timeout, &when);
    ASSERT_TRUE(spinUntil([&] { return log.fired > 1; }, 2s));

    when = inMilliseconds(20);
    api_->timeout_update(timeout, &when);
    // No event loop runs between the two updates, so the 20 ms timeout has no chance to fire and
    // the count must stay at 2.
    api_->timeout_update(timeout, nullptr); // disabled again before it fires
    spinFor(100ms);
    EXPECT_EQ(log.fired, 2);

    timeval past = inMilliseconds(-1000); // already due: fires at once
    api_->timeout_update(timeout, &past);
    ASSERT_TRUE(spinUntil([&] { return log.fired > 2; }, 1s));
    api_->timeout_free(timeout);
}

TEST_F(QtAvahiPollTest, TimeoutsWithoutTimeOrFreedEarlyNeverFire) {
    TimeoutLog disabled;
    disabled.api = api_;
    // A null time makes a timeout that exists but is disabled. It still has to be freed at the
    // end, unlike the one freed before its time.
    AvahiTimeout* never = api_->timeout_new(api_, nullptr, onTimeout, &disabled);
    TimeoutLog freed;
    freed.api = api_;
    timeval when = inMilliseconds(20);
    AvahiTimeout* early = api_->timeout_new(api_, &when, onTimeout, &freed);
    api_->timeout_free(early);
    spinFor(100ms);
    EXPECT_EQ(disabled.fired, 0);
    EXPECT_EQ(freed.fired, 0);
    api_->timeout_free(never);
}

TEST_F(QtAvahiPollTest, TimeoutMayBeFreedInsideItsCallback) {
    TimeoutLog log;
    log.api = api_;
    log.freeInside = true;
    timeval when = inMilliseconds(10);
    api_->timeout_new(api_, &when, onTimeout, &log);
    ASSERT_TRUE(spinUntil([&] { return log.fired > 0; }, 1s));
    spinFor(50ms);
    EXPECT_EQ(log.fired, 1);
}

} // namespace
} // namespace orvane::discovery
