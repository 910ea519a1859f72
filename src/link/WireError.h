#pragma once

#include "platform/Error.h"

#include <cstdint>

namespace orvane::link {

// A record that breaks the protocol. what() is the text shown to the user.
class WireError : public platform::Error {
public:
    enum class Kind {
        unexpectedMessage,
        versionMismatch,
        badMagic,
        unsupportedFormat,
        rectOutOfBounds,
        payloadMismatch,
        frameTooLarge,
    };

    static WireError unexpectedMessage(std::uint32_t code);
    static WireError versionMismatch(std::uint32_t peerVersion);
    static WireError badMagic();
    static WireError unsupportedFormat();
    static WireError rectOutOfBounds();
    static WireError payloadMismatch();
    static WireError frameTooLarge();

    Kind kind() const { return kind_; }
    // The type code or version the error is about (0 for the other kinds).
    std::uint32_t value() const { return value_; }

private:
    WireError(Kind kind, std::uint32_t value, const std::string& text);

    Kind kind_;
    std::uint32_t value_;
};

} // namespace orvane::link
