/*
 * Builds typed access and change notices on top of the backend's value() and setValue(). Typed
 * reads filter the stored variant by type, and the setters and remove() all end in setValue().
 * Observers live in a shared registry to which an Observation holds a weak pointer and an id, so
 * it may outlive the store. There is no lock: registering, releasing and notifying must stay on
 * one thread.
 */
#include "platform/Defaults.h"

#include <utility>

namespace orvane::platform {

// Ids start at 1 because 0 marks an Observation that holds nothing. They only rise, so the map's
// order is the order of registration.
struct Defaults::Observation::Observers {
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> byId;
};

Defaults::Observation::Observation(std::weak_ptr<Observers> observers, std::uint64_t id)
    : observers_(std::move(observers))
    , id_(id) {}

Defaults::Observation::~Observation() {
    release();
}

Defaults::Observation::Observation(Observation&& other) noexcept
    : observers_(std::move(other.observers_))
    , id_(std::exchange(other.id_, 0)) {}

Defaults::Observation& Defaults::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        // Without this the old observer would stay registered with nothing left to remove it. The
        // self-move check above keeps an object from releasing its own registration.
        release();
        observers_ = std::move(other.observers_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Defaults::Observation::release() {
    if (id_ == 0) {
        return;
    }
    // The lock fails once the registry is gone, and then there is nothing to erase.
    if (auto observers = observers_.lock()) {
        observers->byId.erase(id_);
    }
    id_ = 0;
    observers_.reset();
}

Defaults::Defaults()
    : observers_(std::make_shared<Observation::Observers>()) {}

Defaults::~Defaults() = default;

namespace {
template <class T> std::optional<T> typed(const std::optional<Defaults::Value>& value) {
    if (value) {
        // No conversion takes place: a stored integer 1 read as a boolean gives none.
        if (const auto* stored = std::get_if<T>(&*value)) {
            return *stored;
        }
    }
    return std::nullopt;
}
} // namespace

std::optional<bool> Defaults::boolean(std::string_view key) const {
    return typed<bool>(value(key));
}

std::optional<std::int64_t> Defaults::integer(std::string_view key) const {
    return typed<std::int64_t>(value(key));
}

std::optional<std::string> Defaults::text(std::string_view key) const {
    return typed<std::string>(value(key));
}

std::optional<Defaults::Bytes> Defaults::bytes(std::string_view key) const {
    return typed<Bytes>(value(key));
}

void Defaults::setBoolean(std::string_view key, bool value) {
    // Naming the alternative stores exactly this type, which the typed reads depend on.
    setValue(key, Value(std::in_place_type<bool>, value));
}

void Defaults::setInteger(std::string_view key, std::int64_t value) {
    setValue(key, Value(std::in_place_type<std::int64_t>, value));
}

void Defaults::setText(std::string_view key, std::string value) {
    setValue(key, Value(std::in_place_type<std::string>, std::move(value)));
}

void Defaults::setBytes(std::string_view key, Bytes value) {
    setValue(key, Value(std::in_place_type<Bytes>, std::move(value)));
}

void Defaults::remove(std::string_view key) {
    setValue(key, std::nullopt);
}

Defaults::Observation Defaults::observe(std::function<void()> observer) {
    auto id = observers_->nextId++;
    observers_->byId.emplace(id, std::move(observer));
    return Observation(observers_, id);
}

void Defaults::notifyObservers() {
    // Observers may come and go while they are called: take the ids first and call only
    // those still registered when their turn comes.
    std::vector<std::uint64_t> ids;
    ids.reserve(observers_->byId.size());
    for (const auto& entry : observers_->byId) {
        // An observer added during the calls is not in this list and first runs at the next
        // notice.
        ids.push_back(entry.first);
    }
    auto observers = observers_; // the store itself may go away inside an observer
    for (auto id : ids) {
        auto found = observers->byId.find(id);
        if (found == observers->byId.end()) {
            continue;
        }
        // The copy keeps the function alive while it runs, even if it drops its own observation
        // and so erases the map entry.
        auto observer = found->second;
        observer();
    }
}

} // namespace orvane::platform
