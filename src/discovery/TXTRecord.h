#pragma once

#include "link/PanelGeometry.h"

#include <cstdint>
#include <span>
#include <vector>

namespace orvane::discovery {

// The bytes of a DNS-SD TXT record and the dictionary they carry. Our own code on both sides, so
// that what we send and what we accept does not depend on the DNS-SD implementation.
class TXTRecord {
public:
    // One length byte and "key=value" per entry, in ascending key order. An entry longer than
    // 255 bytes is left out; a record without entries is a single zero byte.
    static std::vector<std::uint8_t> encode(const link::TXTDictionary& dictionary);

    // Entry by entry: a length byte that claims more than is left ends decoding (what came before
    // is kept); empty entries, entries that are not UTF-8 and entries with an empty key are
    // skipped; keys are lower-cased, a value runs from the first "=" (without one it is empty),
    // and the first value of a key wins.
    static link::TXTDictionary decode(std::span<const std::uint8_t> record);

    static bool isValidUTF8(std::span<const std::uint8_t> text);
};

} // namespace orvane::discovery
