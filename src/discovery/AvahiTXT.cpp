/*
 * Converts TXT record bytes to Avahi string lists and back, where each list entry stands for one
 * length-prefixed string of the record. Two encoders exist because lists parsed here and lists
 * from a resolver run in opposite orders.
 */
#include "discovery/AvahiTXT.h"

#include <stdexcept>

namespace orvane::discovery {

AvahiTXT::List AvahiTXT::fromBytes(const std::vector<std::uint8_t>& record) {
    AvahiStringList* list = nullptr;
    if (avahi_string_list_parse(record.data(), record.size(), &list) < 0) {
        throw std::invalid_argument("malformed TXT record");
    }
    return List(list);
}

std::vector<std::uint8_t> AvahiTXT::toBytes(AvahiStringList* list) {
    // The call without a buffer only measures; the second call writes and returns the length used.
    std::vector<std::uint8_t> bytes(avahi_string_list_serialize(list, nullptr, 0));
    bytes.resize(avahi_string_list_serialize(list, bytes.data(), bytes.size()));
    return bytes;
}

std::vector<std::uint8_t> AvahiTXT::resolvedBytes(AvahiStringList* list) {
    std::vector<std::uint8_t> bytes;
    for (AvahiStringList* entry = list; entry != nullptr; entry = entry->next) {
        if (entry->size > 255) {
            continue; // cannot come from a record; left out as the encoder would
        }
        // An entry "a=1" becomes 03 61 3d 31.
        bytes.push_back(static_cast<std::uint8_t>(entry->size));
        bytes.insert(bytes.end(), entry->text, entry->text + entry->size);
    }
    if (bytes.empty()) {
        bytes.push_back(0);
    }
    return bytes;
}

} // namespace orvane::discovery
