#pragma once

#include "platform/Error.h"

namespace orvane::tools {

// Malformed command-line input: the tool prints the text and the usage, and exits with 2.
class UsageError : public platform::Error {
public:
    using platform::Error::Error;
};

} // namespace orvane::tools
