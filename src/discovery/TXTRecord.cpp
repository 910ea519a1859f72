/*
 * Turns a dictionary into length-prefixed record bytes and reads such bytes back. Decoding walks
 * the record entry by entry, validates the text before splitting it, and drops what it cannot use
 * instead of failing. A round trip need not be exact: keys come back in lower case, and oversized
 * entries are not written.
 */
#include "discovery/TXTRecord.h"

#include <QString>
#include <string>

namespace orvane::discovery {

std::vector<std::uint8_t> TXTRecord::encode(const link::TXTDictionary& dictionary) {
    std::vector<std::uint8_t> record;
    // std::map keeps its keys in ascending byte order.
    for (const auto& [key, value] : dictionary) {
        // The length counts the "=" but not the length byte itself: key "v" with value "12" gives
        // 4, then v=12.
        const std::size_t length = key.size() + 1 + value.size();
        if (length > 255) {
            continue;
        }
        record.push_back(static_cast<std::uint8_t>(length));
        record.insert(record.end(), key.begin(), key.end());
        record.push_back('=');
        record.insert(record.end(), value.begin(), value.end());
    }
    // Also reached when every entry was too long.
    if (record.empty()) {
        record.push_back(0);
    }
    return record;
}

link::TXTDictionary TXTRecord::decode(std::span<const std::uint8_t> record) {
    link::TXTDictionary dictionary;
    std::size_t offset = 0;
    while (offset < record.size()) {
        const std::size_t length = record[offset];
        ++offset;
        // The offset is at most the record's size here, so the subtraction cannot wrap around.
        if (length > record.size() - offset) {
            break; // truncated: keep what we have
        }
        std::span<const std::uint8_t> entry = record.subspan(offset, length);
        // Moved on before the checks below, so that a skipped entry still leads to the next one.
        offset += length;
        if (entry.empty() || !isValidUTF8(entry)) {
            continue;
        }
        std::string text(entry.begin(), entry.end());
        const std::size_t equals = text.find('=');
        std::string key = equals == std::string::npos ? text : text.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
        if (key.empty()) {
            continue;
        }
        // Lower-cased before the insertion, so that "Name" and "name" collide and the earlier one
        // wins.
        key = QString::fromStdString(key).toLower().toStdString();
        dictionary.emplace(std::move(key), std::move(value)); // the first value stays
    }
    return dictionary;
}

bool TXTRecord::isValidUTF8(std::span<const std::uint8_t> text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t lead = text[i];
        std::size_t extra = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            codePoint = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            codePoint = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            codePoint = lead & 0x07u;
        } else {
            return false; // continuation byte, overlong two-byte lead, or beyond U+10FFFF
        }
        // Rejects a character cut off at the end, and keeps the loop below within the text.
        if (extra > text.size() - i - 1) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const std::uint8_t next = text[i + k];
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        // The lead byte alone does not rule these out: E0 80 80 decodes to 0, and F4 90 80 80 to
        // 0x110000.
        const bool overlong = (extra == 2 && codePoint < 0x800) || (extra == 3 && codePoint < 0x10000);
        const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        if (overlong || surrogate || codePoint > 0x10FFFF) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace orvane::discovery
