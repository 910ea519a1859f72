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
    // The record's bytes as they travel, from a list made by fromBytes (Avahi keeps such lists
    // last entry first and serialises them back); a single zero byte for an empty list.
    static std::vector<std::uint8_t> toBytes(AvahiStringList* list);
    // The record's bytes from the list a service resolver hands over, which holds the entries
    // in the order the record carries them (first entry first: the reverse of what toBytes
    // expects, so that the order of duplicate keys survives); a single zero byte for none.
    static std::vector<std::uint8_t> resolvedBytes(AvahiStringList* list);
};

} // namespace orvane::discovery
