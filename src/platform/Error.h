#pragma once

#include <stdexcept>
#include <string>

namespace orvane::platform {

// Base of every error the system reports to a person: what() is the full text to show.
// Callbacks that report failures take it by const reference; copying keeps the text.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string description() const { return what(); }
};

} // namespace orvane::platform
