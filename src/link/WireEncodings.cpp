/*
 * Turns the stored encoding choice into the bit set used in the hello exchange, and such a bit set
 * back into words for the log.
 */
#include "link/WireEncodings.h"

#include "link/Messages.h"
#include "platform/Log.h"

namespace orvane::link {

std::optional<std::uint32_t> WireEncodings::parse(std::string_view choice) {
    // Matching is exact and case-sensitive, so "Auto" gives none.
    if (choice == "auto") {
        return Encodings::supported;
    }
    if (choice == "raw") {
        return 0u;
    }
    return std::nullopt;
}

std::uint32_t WireEncodings::fromStored(const std::optional<std::string>& stored) {
    // A missing choice and a misspelt one both end as the full set; only an exact "raw" switches
    // the encodings off.
    return stored ? parse(*stored).value_or(Encodings::supported) : Encodings::supported;
}

std::string WireEncodings::describe(std::uint32_t encodings) {
    std::string text;
    const auto add = [&](std::uint32_t bit, const char* name) {
        if ((encodings & bit) != 0) {
            // The separator goes in only once a name is there, so one encoding reads without a
            // comma.
            text += text.empty() ? "" : ", ";
            text += name;
        }
    };
    add(Encodings::compressedRows, "compressed rows");
    add(Encodings::moves, "moves");
    return text.empty() ? "raw" : text;
}

void WireEncodings::logNegotiated(std::uint32_t encodings) {
    platform::Log::info(platform::LogCategory::transport, "Encodings: " + describe(encodings));
}

} // namespace orvane::link
