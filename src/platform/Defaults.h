#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::platform {

// The user-defaults store: a persistent typed key-value store (booleans, integers, text, bytes)
// whose changes its observers hear about. Every key the application reads, with its type,
// default and read rule, belongs to the code that reads it (SharedSettingsStore, the sessions).
//
// Reads and writes belong to one thread (the main thread in the application); observers are
// called on that thread after a change. Backends: UserDefaultsStore (the application's file,
// platform/qt), MemoryDefaults (in memory), FakeDefaults (tests).
class Defaults {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Value = std::variant<bool, std::int64_t, std::string, Bytes>;
    using Values = std::map<std::string, Value, std::less<>>;

    // Keeps an observer registered for as long as it lives.
    class Observation {
    public:
        Observation() = default;
        ~Observation();
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;

    private:
        friend class Defaults;
        struct Observers;
        Observation(std::weak_ptr<Observers> observers, std::uint64_t id);
        void release();
        std::weak_ptr<Observers> observers_;
        std::uint64_t id_ = 0;
    };

    Defaults();
    virtual ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    // The stored value whatever its type, or none when the key is absent.
    virtual std::optional<Value> value(std::string_view key) const = 0;
    // Stores value under key; none removes the key. Observers hear of it afterwards.
    virtual void setValue(std::string_view key, std::optional<Value> value) = 0;

    // Typed reads: the value when it is stored with that type, else none.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;
    std::optional<Bytes> bytes(std::string_view key) const;
    // A plain boolean read: false when absent or not a boolean.
    bool flag(std::string_view key) const { return boolean(key).value_or(false); }

    void setBoolean(std::string_view key, bool value);
    void setInteger(std::string_view key, std::int64_t value);
    void setText(std::string_view key, std::string value);
    void setBytes(std::string_view key, Bytes value);
    void remove(std::string_view key);

    // observer runs after every change to the store: this process's writes and, where the
    // backend can see them, other processes' changes. It may be called for a write that
    // changed nothing; readers compare. An observer may drop its own or others' observations.
    [[nodiscard]] Observation observe(std::function<void()> observer);

protected:
    // Calls every current observer once, in registration order.
    void notifyObservers();

private:
    std::shared_ptr<Observation::Observers> observers_;
};

} // namespace orvane::platform
