/*
 * Gives each failure code its text; description is static, so the constructor can pass that text
 * to the base class before code_ exists.
 */
#include "sender/VirtualDisplayError.h"

namespace orvane::sender {

VirtualDisplayError::VirtualDisplayError(Code code)
    : platform::Error(description(code))
    , code_(code) {}

const char* VirtualDisplayError::description(Code code) {
    switch (code) {
    case Code::creationFailed:
        return "The desktop refused to create the virtual display";
    case Code::settingsRejected:
        return "The desktop rejected the virtual display's modes";
    case Code::modeUnavailable:
        return "The desktop did not offer the requested display mode";
    }
    // Reached just by a value outside the enumerators.
    return "";
}

} // namespace orvane::sender
