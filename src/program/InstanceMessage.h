#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>

namespace orvane::program {

// What a later start of the application tells the running one: its arguments (program first,
// Qt's own options already taken out), and the activation token its launcher gave it, if any, as
// one line, {"arguments": [...], "activationToken": "..."} in JSON and a line feed. The token lets
// a Wayland compositor bring the running one's window to the front for the new start; on X11 it is
// the start's startup identifier, which the running one announces as done.
// The running one reads it from a socket that any process of the user can reach, so decoding
// takes only what a start of `orvane` could have sent.
class InstanceMessage {
public:
    // The line with its line feed; the longest a reader has to hold.
    static constexpr std::size_t maxBytes = 16 * 1024;
    static constexpr std::size_t maxArguments = 64;
    static constexpr std::size_t maxTokenBytes = 1024;
    // The running one's answer once it has taken the arguments.
    static constexpr const char* accepted = "shown\n";
    // Its answer to a message it does not take, followed by why and a line feed.
    static constexpr const char* refused = "refused: ";

    struct Start {
        QStringList arguments;
        // Empty when the start had none.
        QString activationToken;
    };

    // The line for these arguments, with its line feed; the token only when it is one (see
    // isToken).
    static QByteArray encode(const QStringList& arguments, const QString& activationToken = {});
    // One line (without its line feed). Throws std::invalid_argument, saying why, when the line is
    // longer than maxBytes, is not such an object, holds no program or more than maxArguments
    // strings, options that `orvane` does not take or answers without a window (--help,
    // --version), or a token that is not one.
    static Start decodeStart(const QByteArray& line);
    static QStringList decode(const QByteArray& line) { return decodeStart(line).arguments; }
    // 1 to maxTokenBytes printable ASCII characters without spaces: what launchers hand out.
    static bool isToken(const QString& token);
};

} // namespace orvane::program
