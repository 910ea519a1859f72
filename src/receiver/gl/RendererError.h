#pragma once

#include "platform/Error.h"

namespace orvane::receiver::gl {

// Failures of the GPU side that end a connection or keep the renderer from starting: no OpenGL
// device, no display server to show on, no window on it, no memory for the surface.
class RendererError : public platform::Error {
public:
    enum class Code { noDevice, displayUnavailable, windowUnavailable, allocationFailed };

    explicit RendererError(Code code)
        : platform::Error(text(code))
        , code_(code) {}

    Code code() const { return code_; }

    static const char* text(Code code) {
        switch (code) {
        case Code::noDevice:
            return "No OpenGL device";
        case Code::displayUnavailable:
            return "Cannot open the X display";
        case Code::windowUnavailable:
            return "Cannot create the window";
        case Code::allocationFailed:
            return "Could not allocate display buffers";
        }
        return "";
    }

private:
    Code code_;
};

} // namespace orvane::receiver::gl
