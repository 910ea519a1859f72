/*
 * Pairs each way a record can break the protocol with its kind, a number and a finished sentence.
 * The factories only build the error; the caller throws what they return, as the record checks in
 * WireFormat do.
 */
#include "link/WireError.h"

#include "link/Messages.h"

#include <string>

namespace orvane::link {

// Private, so that a kind cannot be paired with another kind's text.
WireError::WireError(Kind kind, std::uint32_t value, const std::string& text)
    : platform::Error(text)
    , kind_(kind)
    , value_(value) {}

WireError WireError::unexpectedMessage(std::uint32_t code) {
    return WireError(Kind::unexpectedMessage, code, "Unexpected message type " + std::to_string(code));
}

WireError WireError::versionMismatch(std::uint32_t peerVersion) {
    // The text names both versions, but value() keeps only the peer's.
    return WireError(Kind::versionMismatch, peerVersion,
                     "The other computer runs an incompatible Orvane (protocol " +
                         std::to_string(peerVersion) + ", this computer " + std::to_string(protocolVersion) +
                         ")");
}

WireError WireError::badMagic() {
    return WireError(Kind::badMagic, 0, "The peer is not Orvane");
}

WireError WireError::unsupportedFormat() {
    return WireError(Kind::unsupportedFormat, 0, "Unsupported pixel format");
}

WireError WireError::rectOutOfBounds() {
    return WireError(Kind::rectOutOfBounds, 0, "Update rectangle outside the display");
}

WireError WireError::payloadMismatch() {
    return WireError(Kind::payloadMismatch, 0, "Update payload size does not match its rectangle");
}

WireError WireError::frameTooLarge() {
    return WireError(Kind::frameTooLarge, 0, "Frame payload exceeds one full display");
}

} // namespace orvane::link
