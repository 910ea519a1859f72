#pragma once

#include <avahi-common/strlst.h>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::discovery {

// Moves TXT record bytes in and out of Avahi's string lists without Avahi interpreting them:
// we encode and decode the bytes ourselves (TXTRecord).
class AvahiTXT {
public:
    struct Free {
        void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
    };
    using List = std::unique_ptr<AvahiStringList, Free>;

    // The entries of an encoded record as a list (null for a record without entries). Throws
    // std::invalid_argument for bytes that are not a well-formed record.
    static List fromBytes(const std::vector<std::uint8_t>& record);
    // The record's bytes as they travel; a single zero byte for an empty list.
    static std::vector<std::uint8_t> toBytes(AvahiStringList* list);
};

} // namespace orvane::discovery
