/*
 * Collects returned buffers under a mutex and hands them to the loop in batches, by swapping
 * vectors.
 */
#include "sender/pipewire/BufferReturns.h"

#include <pipewire/loop.h>

namespace orvane::sender::pipewire {

BufferReturns::BufferReturns(pw_loop* loop, spa_source* event)
    : loop_(loop)
    , event_(event) {
    returned_.reserve(32);
}

void BufferReturns::giveBack(pw_buffer* buffer, std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    if (!open_) {
        return;
    }
    returned_.push_back(Returned{buffer, serial});
    // Signalled with the mutex held, so that close() cannot finish, and the event source be
    // destroyed, between the check of open_ and this call.
    pw_loop_signal_event(loop_, event_);
}

void BufferReturns::take(std::vector<Returned>& into) {
    into.clear();
    std::lock_guard lock(mutex_);
    into.swap(returned_);
}

void BufferReturns::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    returned_.clear();
}

} // namespace orvane::sender::pipewire
