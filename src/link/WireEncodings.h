#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::link {

// The "wireEncodings" choice of both roles and its log line. "auto" (the default) offers, or
// accepts, every encoding this build speaks; "raw" nothing, so that only base-format rows travel.
class WireEncodings {
public:
    static constexpr std::string_view userDefaultKey = "wireEncodings";

    // The encodings a choice allows; none for a text that is neither "auto" nor "raw".
    static std::optional<std::uint32_t> parse(std::string_view choice);
    // The stored choice's encodings: "auto"'s when none is stored or it is not understood.
    static std::uint32_t fromStored(const std::optional<std::string>& stored);
    // "compressed rows, moves", "compressed rows", ..., or "raw" for none.
    static std::string describe(std::uint32_t encodings);
    // Logs "Encodings: …" (transport, info): once per connection, on each side.
    static void logNegotiated(std::uint32_t encodings);
};

} // namespace orvane::link
