#pragma once

#include "Options.h"

#include <cstdint>

namespace orvane::tools {

// --encodings auto|raw of send, receive and loopback: what the sender offers or the receiver
// accepts. Without the option, the application's "wireEncodings" user default ("auto" when unset).
// Throws UsageError for any other value.
std::uint32_t chosenEncodings(const Options& options);

} // namespace orvane::tools
