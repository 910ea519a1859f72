#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvane::reliability {

// A scripted receiver for one sender: listens on a free loopback port, takes the sender's hello
// and then answers as it is told to. It records when the connection was accepted and when the
// sender gave up on it (closed or reset its end).
class HostileReceiver {
public:
    enum class Behaviour {
        // These bytes of a valid reply at once, then nothing more.
        answerPartly,
        // A valid reply one byte a second, stopping one byte short.
        trickle,
        // A valid reply, then never another read: the sender's writes fill every buffer.
        stopReading,
    };
    using Clock = std::chrono::steady_clock;

    explicit HostileReceiver(Behaviour behaviour, std::size_t partBytes = 0);
    ~HostileReceiver();
    HostileReceiver(const HostileReceiver&) = delete;
    HostileReceiver& operator=(const HostileReceiver&) = delete;

    // "127.0.0.1:PORT", or empty when no port could be had.
    const std::string& address() const { return address_; }
    // How long the sender held the connection, from accept until it closed its end; none while
    // it still holds it after the time.
    std::optional<Clock::duration> heldFor(std::chrono::milliseconds timeout);

private:
    void serve();
    // Waits up to the time for the sender to close; true when it did.
    bool senderClosedWithin(int fd, std::chrono::milliseconds timeout, bool reading);

    const Behaviour behaviour_;
    const std::size_t partBytes_;
    int listener_ = -1;
    int wake_[2] = {-1, -1}; // written by the destructor to end serve
    std::string address_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> accepted_;
    std::optional<Clock::time_point> closed_;
    std::thread thread_;
};

} // namespace orvane::reliability
