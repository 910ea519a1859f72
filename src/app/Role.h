#pragma once

#include "platform/Defaults.h"

#include <optional>
#include <string_view>

namespace orvane::app {

// The part this machine plays; no role is an absent value. Stored under "role" as its raw value.
enum class Role { sender, receiver };

// Reading and writing the role in the user-defaults store.
class RoleStore {
public:
    static constexpr std::string_view key = "role";

    static std::string_view rawValue(Role role);
    // "sender" and "receiver" give that role; anything else gives none.
    static std::optional<Role> fromRawValue(std::string_view text);

    // The stored role: the text under "role" read by fromRawValue (absent or not text: none).
    static std::optional<Role> load(const platform::Defaults& defaults);
    // Stores the role's raw value, or removes the key for none.
    static void store(std::optional<Role> role, platform::Defaults& defaults);
};

} // namespace orvane::app
