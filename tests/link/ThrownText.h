#pragma once

#include "link/TransportError.h"
#include "link/WireError.h"

#include <functional>
#include <string>

namespace orvane::link::testing {

// The text of the Error a call throws, or "" when it throws none (another exception passes).
template <typename Error> std::string thrownText(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

inline std::string transportErrorOf(const std::function<void()>& call) {
    return thrownText<TransportError>(call);
}

inline std::string wireErrorOf(const std::function<void()>& call) {
    return thrownText<WireError>(call);
}

} // namespace orvane::link::testing
