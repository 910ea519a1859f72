#pragma once

#include "platform/Error.h"

namespace orvane::receiver::gl {

// Failures of the GPU side that end a connection or keep the renderer from starting.
class RendererError : public platform::Error {
public:
    enum class Code { noDevice, allocationFailed };

    explicit RendererError(Code code)
        : platform::Error(text(code))
        , code_(code) {}

    Code code() const { return code_; }

    static const char* text(Code code) {
        switch (code) {
        case Code::noDevice:
            return "No Metal device";
        case Code::allocationFailed:
            return "Could not allocate display buffers";
        }
        return "";
    }

private:
    Code code_;
};

} // namespace orvane::receiver::gl
