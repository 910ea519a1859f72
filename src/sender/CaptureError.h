#pragma once

#include "platform/Error.h"

namespace orvane::sender {

// Why the capture of the virtual display could not start; what() is the text shown to the user.
class CaptureError : public platform::Error {
public:
    enum class Code { permissionDenied, displayNotFound };

    explicit CaptureError(Code code);
    Code code() const { return code_; }
    static const char* description(Code code);

private:
    Code code_;
};

} // namespace orvane::sender
