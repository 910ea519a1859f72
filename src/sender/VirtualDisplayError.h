#pragma once

#include "platform/Error.h"

namespace orvane::sender {

// Why the virtual display could not be made or shaped; what() is the text shown to the user.
class VirtualDisplayError : public platform::Error {
public:
    enum class Code { creationFailed, settingsRejected, modeUnavailable };

    explicit VirtualDisplayError(Code code);
    Code code() const { return code_; }
    static const char* description(Code code);

private:
    Code code_;
};

} // namespace orvane::sender
