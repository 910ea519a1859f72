/*
 * Drives an object that turns a wake-up into a readable descriptor. A wake leaves the descriptor
 * readable until drain() takes it, and several wakes before one drain count as one. The tests go
 * through its flags and lifetime, wakes from another thread and from a signal handler, and a wait
 * shared with a second descriptor. readable() only looks and takes nothing, so it can be asked
 * between a wake and its drain.
 */
#include "platform/WakeDescriptor.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace orvane::platform {
namespace {

// Whether the descriptor is readable right now (poll without waiting).
bool readable(const WakeDescriptor& wake) {
    pollfd entry{wake.fd(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(WakeDescriptor, IsReadableFromAWakeUntilTheNextDrainAndWakesCountAsOne) {
    WakeDescriptor wake;
    EXPECT_FALSE(readable(wake));
    EXPECT_FALSE(wake.drain()); // does not block when nothing woke it

    wake.wake();
    wake.wake();
    wake.wake();
    EXPECT_TRUE(readable(wake));
    EXPECT_TRUE(wake.drain());
    EXPECT_FALSE(readable(wake));
    EXPECT_FALSE(wake.drain());

    wake.wake();
    EXPECT_TRUE(readable(wake));
}

TEST(WakeDescriptor, IsCloseOnExecNonBlockingAndClosedWithTheObject) {
    int fd = -1;
    {
        WakeDescriptor wake;
        fd = wake.fd();
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    }
    // The number is asked about before anything else opens a descriptor, since a reused number
    // would look like one that was never closed.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(WakeDescriptor, WakesAThreadWaitingInPoll) {
    WakeDescriptor wake;
    int result = 0;
    short events = 0;
    std::thread waiter([&] {
        pollfd entry{wake.fd(), POLLIN, 0};
        result = ::poll(&entry, 1, -1); // returns only once woken
        events = entry.revents;
    });
    // This may run before the thread has reached poll. Either order ends the wait, because the
    // descriptor stays readable until a drain and nobody drains here.
    wake.wake();
    waiter.join();
    EXPECT_EQ(result, 1);
    EXPECT_NE(events & POLLIN, 0);
}

TEST(WakeDescriptor, WaitForEndsOnTheOtherDescriptorOrOnAWakeWhichWins) {
    int pipe[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    WakeDescriptor wake;

    const char byte = 'x';
    ASSERT_EQ(::write(pipe[1], &byte, 1), 1);
    const std::optional<short> events = wake.waitFor(pipe[0]);
    ASSERT_TRUE(events.has_value());
    EXPECT_NE(*events & POLLIN, 0);

    wake.wake(); // the pipe is still readable: the wake comes first
    EXPECT_FALSE(wake.waitFor(pipe[0]).has_value());
    EXPECT_TRUE(readable(wake)); // and is left for its owner to drain

    // Without this drain the wake would win the next wait as well, and the hang-up would not be
    // seen.
    ASSERT_TRUE(wake.drain());
    ::close(pipe[1]);
    char drained = 0;
    ASSERT_EQ(::read(pipe[0], &drained, 1), 1);
    // The byte is read and the writing end closed, so the hang-up is the only thing left to
    // report. poll reports POLLHUP whether or not it was asked for.
    const std::optional<short> hungUp = wake.waitFor(pipe[0]);
    ASSERT_TRUE(hungUp.has_value());
    EXPECT_NE(*hungUp & POLLHUP, 0);
    ::close(pipe[0]);
}

TEST(WakeDescriptor, WaitForReturnsOnceWokenFromAnotherThread) {
    int pipe[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    WakeDescriptor wake;
    // Starts with a value, so the empty result below can only come from waitFor.
    std::optional<short> result = 0;
    std::thread waiter([&] { result = wake.waitFor(pipe[0]); }); // the pipe stays empty
    wake.wake();
    waiter.join();
    EXPECT_FALSE(result.has_value());
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// A handler is given only the signal number, so it finds its object through this pointer.
WakeDescriptor* signalTarget = nullptr;

extern "C" void wakeFromSignal(int) {
    signalTarget->wake();
}

TEST(WakeDescriptor, CanBeWokenFromASignalHandler) {
    WakeDescriptor wake;
    signalTarget = &wake;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = wakeFromSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
    ::raise(SIGUSR2); // the handler runs before raise returns
    ::sigaction(SIGUSR2, &previous, nullptr);
    // Cleared once the previous action is back, so the handler cannot meet a null pointer.
    signalTarget = nullptr;
    EXPECT_TRUE(wake.drain());
}

} // namespace
} // namespace orvane::platform
