#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace orvane::platform {

// The application's bundle identifier; serial queues are labelled with it plus a suffix.
inline constexpr std::string_view bundleIdentifier = "org.orvane.Orvane";

// One named thread that runs jobs one at a time, in the order they were queued.
//
// The queue owns its thread: it starts it on construction and joins it on destruction.
// Destruction runs every job that is still queued (and any job those jobs queue) before it
// returns, so nothing queued is lost; callers that want pending work to end quickly make
// it fail fast (the frame receiver closes its stream first, so its queued writes just fail).
// A queue must not be destroyed from one of its own jobs; that aborts.
// Jobs must not throw: an exception escaping a job ends the process, as on any thread.
class SerialQueue {
public:
    using Job = std::function<void()>;

    // label is the full name ("org.orvane.Orvane.ack"); the thread gets threadNameFor(label).
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues a job; callable from any thread, including the queue's own.
    void async(Job job);
    // Waits until every job queued before the call has run and been released, with what it
    // held; from the queue's own thread it returns at once. An owner drains the queue before it
    // lets go of its last hold on it, so that an object that a job still held and that holds the
    // queue cannot end the queue from the queue's own thread.
    void drain();

    const std::string& label() const { return label_; }
    const std::string& threadName() const { return threadName_; }
    // Whether the caller runs on this queue's thread.
    bool isCurrent() const;

    // "org.orvane.Orvane" followed by suffix, e.g. ".ack".
    static std::string bundleLabel(std::string_view suffix);
    // Linux thread names hold 15 bytes: the label's trailing dot-separated components that fit
    // ("org.orvane.Orvane.ack" → "Orvane.ack"), or the last component cut at 15 bytes.
    static std::string threadNameFor(std::string_view label);

private:
    void run();

    const std::string label_;
    const std::string threadName_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once everything above exists
};

} // namespace orvane::platform
