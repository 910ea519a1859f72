/*
 * Copies of a token share one State through a shared_ptr, while a Registration holds it weakly
 * together with the id of its action. onCancel stores an action under a fresh id, release erases
 * it by that id, and cancel sets the flag and then runs what is stored. Apart from the atomic flag
 * the state has no lock, so registering, releasing and cancelling must stay on one thread.
 */
#include "platform/qt/CancellationToken.h"

#include <utility>
#include <vector>

namespace orvane::platform {

struct CancellationToken::Registration::State {
    std::atomic<bool> cancelled{false};
    // Ids start at 1 because a Registration uses 0 for holding nothing. Ascending ids also make
    // the map iterate in registration order.
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> actions;
};

CancellationToken::Registration::Registration(std::weak_ptr<State> state, std::uint64_t id)
    : state_(std::move(state))
    , id_(id) {}

CancellationToken::Registration::~Registration() {
    release();
}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_))
    , id_(std::exchange(other.id_, 0)) {}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // Erases the action held so far, which would otherwise stay registered with no owner left
        // to remove it.
        release();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void CancellationToken::Registration::release() {
    if (id_ == 0) {
        return;
    }
    if (auto state = state_.lock()) {
        state->actions.erase(id_);
    }
    id_ = 0;
    state_.reset();
}

CancellationToken::CancellationToken()
    : state_(std::make_shared<Registration::State>()) {}

void CancellationToken::cancel() const {
    // The flag is set before the actions run, so an onCancel made from inside an action runs its
    // callback at once instead of storing it.
    if (state_->cancelled.exchange(true)) {
        return;
    }
    // An action may drop its own or another registration; take them out before running any.
    auto actions = std::exchange(state_->actions, {});
    for (auto& [id, action] : actions) {
        action();
    }
}

bool CancellationToken::isCancelled() const {
    return state_->cancelled.load();
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> action) const {
    if (isCancelled()) {
        action();
        return {};
    }
    auto id = state_->nextId++;
    state_->actions.emplace(id, std::move(action));
    return Registration(state_, id);
}

} // namespace orvane::platform
