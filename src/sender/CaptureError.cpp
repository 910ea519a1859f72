/*
 * Turns each capture failure code into the fixed text passed to the base error, or an empty one
 * for values outside the enumeration.
 */
#include "sender/CaptureError.h"

namespace orvane::sender {

CaptureError::CaptureError(Code code)
    : platform::Error(description(code))
    , code_(code) {}

const char* CaptureError::description(Code code) {
    switch (code) {
    case Code::permissionDenied:
        return "Orvane needs Screen Recording permission";
    case Code::displayNotFound:
        return "The display server cannot see the virtual display";
    }
    return "";
}

} // namespace orvane::sender
