#include "platform/ThreadReaper.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace orvane::platform {

namespace {

// How long the process's exit waits for adopted threads to end; one that takes longer is left
// to the exit.
constexpr std::chrono::seconds patienceAtExit{5};

class Reaper {
public:
    void adopt(std::thread self) {
        std::lock_guard guard(mutex_);
        joinEnded();
        orphans_.push_back(Orphan{std::move(self), false});
    }

    // On the adopted thread itself, once everything it ran has gone.
    void markEnded(std::thread::id id) {
        {
            std::lock_guard guard(mutex_);
            for (Orphan& orphan : orphans_) {
                if (orphan.thread.get_id() == id) {
                    orphan.ended = true;
                }
            }
        }
        ended_.notify_all();
    }

    bool joinAll(std::chrono::milliseconds limit) {
        std::unique_lock guard(mutex_);
        ended_.wait_for(guard, limit, [this] {
            return std::all_of(orphans_.begin(), orphans_.end(),
                               [](const Orphan& orphan) { return orphan.ended; });
        });
        joinEnded();
        return orphans_.empty();
    }

    std::size_t count() {
        std::lock_guard guard(mutex_);
        return orphans_.size();
    }

private:
    struct Orphan {
        std::thread thread;
        bool ended;
    };

    // An ended thread has nothing left but its exit: the join returns at once.
    void joinEnded() {
        for (Orphan& orphan : orphans_) {
            if (orphan.ended) {
                orphan.thread.join();
            }
        }
        std::erase_if(orphans_, [](const Orphan& orphan) { return orphan.ended; });
    }

    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<Orphan> orphans_;
};

// Never destroyed: an adopted thread that outlasts the exit's patience still reports its end.
Reaper& reaper() {
    static Reaper* const instance = new Reaper;
    return *instance;
}

// Armed on an adopted thread. Thread-local objects go when the thread exits, after its function
// and everything that function held.
struct EndReport {
    bool armed = false;
    ~EndReport() {
        if (armed) {
            reaper().markEnded(std::this_thread::get_id());
        }
    }
};
thread_local EndReport endReport;

struct JoinAtExit {
    ~JoinAtExit() { reaper().joinAll(patienceAtExit); }
};

} // namespace

void ThreadReaper::adoptCurrent(std::thread self) {
    if (!self.joinable()) {
        return;
    }
    if (self.get_id() != std::this_thread::get_id()) {
        self.join();
        return;
    }
    // Made at the first adoption, so that the exit joins before the statics made until then
    // (those an adopted thread may still use) are torn down.
    static JoinAtExit joinAtExit;
    endReport.armed = true;
    reaper().adopt(std::move(self));
}

bool ThreadReaper::joinAll(std::chrono::milliseconds limit) {
    return reaper().joinAll(limit);
}

std::size_t ThreadReaper::adopted() {
    return reaper().count();
}

} // namespace orvane::platform
