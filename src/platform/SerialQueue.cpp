/*
 * Runs jobs on one owned thread, fed through a deque that mutex_ guards together with stopping_.
 * async() appends a job and wakes the thread; run() takes one at a time and calls it with the lock
 * released, so a job may queue more. Destruction sets stopping_ and joins, and the loop ends only
 * once the deque is empty as well.
 */
#include "platform/SerialQueue.h"

#include "platform/ThreadName.h"

#include <cstdio>
#include <cstdlib>
#include <future>

namespace orvane::platform {

namespace {

constexpr std::size_t threadNameLimit = 15;

} // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label))
    , threadName_(threadNameFor(label_))
    , thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    // A thread cannot join itself, so this case has to be caught before the join below.
    if (isCurrent()) {
        std::fprintf(stderr, "SerialQueue %s destroyed from its own thread\n", label_.c_str());
        std::abort();
    }
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(Job job) {
    {
        std::lock_guard guard(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialQueue::drain() {
    // A marker queued behind the running job could not run while that job waits for it.
    if (isCurrent()) {
        return;
    }
    // Each job is released before the next is taken, so the marker runs after the earlier jobs
    // and their captures are gone.
    std::promise<void> reached;
    std::future<void> done = reached.get_future();
    async([&reached] { reached.set_value(); });
    done.wait();
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == thread_.get_id();
}

std::string SerialQueue::bundleLabel(std::string_view suffix) {
    std::string label(bundleIdentifier);
    label.append(suffix);
    return label;
}

std::string SerialQueue::threadNameFor(std::string_view label) {
    std::string_view name = label;
    // "org.orvane.Orvane.ack" has 21 bytes; dropping "org." leaves 17, dropping "orvane." leaves
    // 10, which fits.
    while (name.size() > threadNameLimit) {
        const auto dot = name.find('.');
        // With no dot, or only one at the very end, dropping a component would leave nothing, so
        // the name is cut.
        if (dot == std::string_view::npos || dot + 1 == name.size()) {
            return std::string(name.substr(0, threadNameLimit));
        }
        name.remove_prefix(dot + 1);
    }
    return std::string(name);
}

void SerialQueue::run() {
    ThreadName::setCurrent(threadName_);
    for (;;) {
        // Declared inside the loop so that a finished job's captures do not live on while the
        // thread waits for more work.
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return; // stopping, and everything queued has run
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace orvane::platform
