/*
 * Builds the exceptions for socket, lookup and connection failures. The factories all end in the
 * private constructor, which hands the finished text to the base class and keeps kind, operation
 * and code for callers that need to tell failures apart.
 */
#include "link/TransportError.h"

#include <cstring>
#include <string>
#include <utility>

namespace orvane::link {

namespace {

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills the buffer);
// these overloads accept whichever the C library declares.
[[maybe_unused]] const char* errorText(const char* gnuResult, const char*) {
    return gnuResult;
}
// A non-zero result means the lookup failed, so the buffer is not used.
[[maybe_unused]] const char* errorText(int xsiResult, const char* buffer) {
    return xsiResult == 0 ? buffer : "Unknown error";
}

std::string systemErrorText(int code) {
    char buffer[256] = {};
    // The result may point into the local buffer; returning a std::string copies it before the
    // buffer goes away.
    return errorText(strerror_r(code, buffer, sizeof buffer), buffer);
}

} // namespace

TransportError::TransportError(Kind kind, std::string operation, int code, const std::string& text)
    : platform::Error(text)
    , kind_(kind)
    , operation_(std::move(operation))
    , code_(code) {}

TransportError TransportError::system(const std::string& operation, int code) {
    return system(operation, code, systemErrorText(code));
}

// "connect" with the reason "Connection refused" reads "connect failed: Connection refused".
TransportError TransportError::system(const std::string& operation, int code, const std::string& reason) {
    return TransportError(Kind::system, operation, code, operation + " failed: " + reason);
}

// No system call stands behind this kind or the two below, so operation is empty and code is 0.
TransportError TransportError::unresolvable(const std::string& host) {
    return TransportError(Kind::unresolvable, "", 0, "Cannot resolve " + host);
}

TransportError TransportError::closed() {
    return TransportError(Kind::closed, "", 0, "Connection closed");
}

TransportError TransportError::timedOut() {
    return TransportError(Kind::timedOut, "", 0, "Connection timed out");
}

} // namespace orvane::link
