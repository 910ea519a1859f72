/*
 * Turns arbitrary bytes into text that cannot break a line or steer a terminal. The loop decodes
 * one UTF-8 sequence at a time, then copies it unchanged, escapes its code point, or escapes a
 * single byte when decoding fails.
 */
#include "platform/PrintableText.h"

#include <cstdio>

namespace orvane::platform {

namespace {

// The length of the UTF-8 sequence at text[i] and its code point, or 0 when it is not one.
std::size_t sequence(std::string_view text, std::size_t i, char32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    if (length > text.size() - i) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0u) != 0x80u) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    // Rejects overlong forms, surrogates and values past Unicode's end, so a character has just
    // one accepted encoding.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool escaped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string PrintableText::of(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[12];
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = sequence(text, i, c);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escape;
            // Only the bad byte is skipped, so decoding resumes at the next one and a valid
            // character after it survives.
            ++i;
            continue;
        }
        if (!escaped(c)) {
            out.append(text.substr(i, length));
        } else { // as JSON writes them, so that a JSON line stays JSON
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        }
        i += length;
    }
    return out;
}

} // namespace orvane::platform
