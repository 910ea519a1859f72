/*
 * Converts the role to and from its stored text and keeps it in the defaults store. Storing and
 * loading share one key and one pair of conversions, so the texts of rawValue and fromRawValue
 * must stay in step, or a stored role reads back as none.
 */
#include "app/Role.h"

#include <string>

namespace orvane::app {

std::string_view RoleStore::rawValue(Role role) {
    switch (role) {
    case Role::sender:
        return "sender";
    case Role::receiver:
        return "receiver";
    }
    return "sender";
}

std::optional<Role> RoleStore::fromRawValue(std::string_view text) {
    if (text == "sender") {
        return Role::sender;
    }
    if (text == "receiver") {
        return Role::receiver;
    }
    return std::nullopt;
}

std::optional<Role> RoleStore::load(const platform::Defaults& defaults) {
    auto text = defaults.text(key);
    return text ? fromRawValue(*text) : std::nullopt;
}

void RoleStore::store(std::optional<Role> role, platform::Defaults& defaults) {
    if (role) {
        defaults.setText(key, std::string(rawValue(*role)));
    } else {
        defaults.remove(key);
    }
}

} // namespace orvane::app
