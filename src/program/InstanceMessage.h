#pragma once

#include <QByteArray>
#include <QStringList>
#include <cstddef>

namespace orvane::program {

// What a later start of the application tells the running one: its arguments (program first,
// Qt's own options already taken out) as one line, {"arguments": [...]} in JSON and a line feed.
// The running one reads it from a socket that any process of the user can reach, so decoding
// takes only what a start of `orvane` could have sent.
class InstanceMessage {
public:
    // The line with its line feed; the longest a reader has to hold.
    static constexpr std::size_t maxBytes = 16 * 1024;
    static constexpr std::size_t maxArguments = 64;
    // The running one's answer once it has taken the arguments.
    static constexpr const char* accepted = "shown\n";
    // Its answer to a message it does not take, followed by why and a line feed.
    static constexpr const char* refused = "refused: ";

    // The line for these arguments, with its line feed.
    static QByteArray encode(const QStringList& arguments);
    // The arguments of one line (without its line feed). Throws std::invalid_argument, saying why,
    // when the line is longer than maxBytes, is not such an object, holds no program or more than
    // maxArguments strings, or options that `orvane` does not take or answers without a window
    // (--help, --version).
    static QStringList decode(const QByteArray& line);
};

} // namespace orvane::program
