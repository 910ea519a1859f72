/*
 * Pins the exact text and the stored details of the wire and transport errors. Two tables pair an
 * error built by its factory with the kind, numbers and message it must report, and a loop
 * compares them through the accessors. A last test covers a system code without a known message.
 * Changing a wording means changing its row here too.
 */
#include "link/TransportError.h"
#include "link/WireError.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvane::link {
namespace {

TEST(WireErrorText, EveryKindHasItsText) {
    struct Case {
        WireError error;
        WireError::Kind kind;
        // The number that the text quotes, such as the message type or the peer's protocol
        // version; kinds without one must report 0. The row with 4294967295 shows that the value
        // is printed as unsigned.
        std::uint32_t value;
        const char* text;
    };
    const std::vector<Case> cases = {
        {WireError::unexpectedMessage(5), WireError::Kind::unexpectedMessage, 5, "Unexpected message type 5"},
        {WireError::unexpectedMessage(4294967295u), WireError::Kind::unexpectedMessage, 4294967295u,
         "Unexpected message type 4294967295"},
        {WireError::versionMismatch(3), WireError::Kind::versionMismatch, 3,
         "The other computer runs an incompatible Orvane (protocol 3, this computer 2)"},
        {WireError::badMagic(), WireError::Kind::badMagic, 0, "The peer is not Orvane"},
        {WireError::unsupportedFormat(), WireError::Kind::unsupportedFormat, 0, "Unsupported pixel format"},
        {WireError::rectOutOfBounds(), WireError::Kind::rectOutOfBounds, 0,
         "Update rectangle outside the display"},
        {WireError::payloadMismatch(), WireError::Kind::payloadMismatch, 0,
         "Update payload size does not match its rectangle"},
        {WireError::frameTooLarge(), WireError::Kind::frameTooLarge, 0,
         "Frame payload exceeds one full display"},
    };
    for (const auto& c : cases) {
        // Wrapped in std::string so that characters are compared, not the two pointers.
        EXPECT_EQ(std::string(c.error.what()), c.text);
        EXPECT_EQ(c.error.description(), c.text);
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(c.error.value(), c.value) << c.text;
    }
}

TEST(TransportErrorText, EveryKindHasItsText) {
    struct Case {
        TransportError error;
        TransportError::Kind kind;
        const char* operation;
        // Kinds other than system must report 0. A system code need not be an errno value: the row
        // with -65537 supplies its own message, which must appear after "failed: " in place of the
        // system's wording.
        int code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {TransportError::system("read", ECONNRESET), TransportError::Kind::system, "read", ECONNRESET,
         "read failed: Connection reset by peer"},
        {TransportError::system("connect", ECONNREFUSED), TransportError::Kind::system, "connect",
         ECONNREFUSED, "connect failed: Connection refused"},
        {TransportError::system("bind port 47520", EADDRINUSE), TransportError::Kind::system,
         "bind port 47520", EADDRINUSE, "bind port 47520 failed: Address already in use"},
        {TransportError::system("register", -65537, "Local name collision"), TransportError::Kind::system,
         "register", -65537, "register failed: Local name collision"},
        {TransportError::unresolvable("nowhere.invalid"), TransportError::Kind::unresolvable, "", 0,
         "Cannot resolve nowhere.invalid"},
        {TransportError::closed(), TransportError::Kind::closed, "", 0, "Connection closed"},
        {TransportError::timedOut(), TransportError::Kind::timedOut, "", 0, "Connection timed out"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(c.error.what()), c.text);
        // The row's text is appended to a failure because the line number alone would not tell
        // which case broke.
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(c.error.operation(), c.operation) << c.text;
        EXPECT_EQ(c.error.code(), c.code) << c.text;
    }
}

TEST(TransportErrorText, UnknownCodeStillNamesTheOperation) {
    // Copied into a string at once, since what() points into a temporary that is gone after this
    // statement.
    std::string text = TransportError::system("poll", 99999).what();
    // rfind from position 0 tests for a prefix. The wording for an unknown code depends on the
    // platform, so the test asks just for some text after the prefix.
    EXPECT_EQ(text.rfind("poll failed: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("poll failed: ").size());
}

} // namespace
} // namespace orvane::link
