#pragma once

#include "platform/Error.h"

#include <string>

namespace orvane::link {

// A failure of a socket operation, a lookup, or the connection itself.
class TransportError : public platform::Error {
public:
    enum class Kind { system, unresolvable, closed, timedOut };

    // "<operation> failed: <strerror(code)>", e.g. "read failed: Connection reset by peer".
    static TransportError system(const std::string& operation, int code);
    // The same form with a text supplied by the facility (DNS-SD error texts, for instance).
    static TransportError system(const std::string& operation, int code, const std::string& reason);
    static TransportError unresolvable(const std::string& host);
    static TransportError closed();
    static TransportError timedOut();

    Kind kind() const { return kind_; }
    const std::string& operation() const { return operation_; }
    int code() const { return code_; }

private:
    TransportError(Kind kind, std::string operation, int code, const std::string& text);

    Kind kind_;
    std::string operation_;
    int code_;
};

} // namespace orvane::link
