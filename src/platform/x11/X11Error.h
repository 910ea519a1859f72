#pragma once

#include "platform/Error.h"

namespace orvane::platform::x11 {

// A failure of the X server or of talking to it; what() says what failed.
class X11Error : public Error {
public:
    using Error::Error;
};

} // namespace orvane::platform::x11
