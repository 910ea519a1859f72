/*
 * Turns a start's arguments and activation token into one line of JSON and back. encode() leaves
 * out a token that does not pass isToken(), while decodeStart() refuses the whole message for one.
 * Decoding checks the length before parsing, then the shape, then each argument, then the options
 * as ProgramOptions reads them, and throws at the first failure, so a Start is returned only when
 * all of it has passed.
 */
#include "program/InstanceMessage.h"

#include "program/ProgramOptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::program {

QByteArray InstanceMessage::encode(const QStringList& arguments, const QString& activationToken) {
    QJsonObject message;
    message.insert("arguments", QJsonArray::fromStringList(arguments));
    if (isToken(activationToken)) {
        message.insert("activationToken", activationToken);
    }
    // Compact output has no line breaks and JSON escapes those inside strings, so the line feed
    // added here is the only one and marks the end of the message.
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

bool InstanceMessage::isToken(const QString& token) {
    // size() counts UTF-16 units, which equal bytes for the ASCII characters allowed below.
    if (token.isEmpty() || static_cast<std::size_t>(token.size()) > maxTokenBytes) {
        return false;
    }
    for (const QChar c : token) {
        // From "!" to "~": the space (0x20) and DEL (0x7F) fall just outside.
        if (c.unicode() < 0x21 || c.unicode() > 0x7E) {
            return false;
        }
    }
    return true;
}

InstanceMessage::Start InstanceMessage::decodeStart(const QByteArray& line) {
    // The line comes without its line feed, which counts towards maxBytes: 16383 bytes pass, 16384
    // do not.
    if (static_cast<std::size_t>(line.size()) >= maxBytes) {
        throw std::invalid_argument("the message is longer than " + std::to_string(maxBytes) + " bytes");
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw std::invalid_argument("the message is not JSON: " + parseError.errorString().toStdString());
    }
    // A missing key gives an undefined value, which is no array, so it is refused here too.
    if (!document.isObject() || !document.object().value("arguments").isArray()) {
        throw std::invalid_argument("the message holds no list of arguments");
    }
    const QJsonArray list = document.object().value("arguments").toArray();
    if (list.isEmpty() || static_cast<std::size_t>(list.size()) > maxArguments) {
        throw std::invalid_argument("the message holds " + std::to_string(list.size()) +
                                    " arguments, not 1 to " + std::to_string(maxArguments));
    }
    QStringList arguments;
    std::vector<std::string> options;
    for (const QJsonValue& value : list) {
        // JSON can carry an escaped NUL inside a string, which no command-line argument can hold.
        if (!value.isString() || value.toString().contains(QChar(u'\0'))) {
            throw std::invalid_argument("an argument of the message is not a string");
        }
        arguments.append(value.toString());
        // The program's name comes first and is no option: of "orvane", "--help" only "--help"
        // goes to the parser.
        if (arguments.size() > 1) {
            options.push_back(value.toString().toStdString());
        }
    }
    // Throws for an option that is not ours.
    const ProgramOptions parsed = ProgramOptions::parse(options);
    if (parsed.help || parsed.version) {
        throw std::invalid_argument("--help and --version are answered by the start that was given them");
    }
    Start start{arguments, {}};
    const QJsonValue token = document.object().value("activationToken");
    // Only a missing key means that there is no token; null or an empty string is refused.
    if (!token.isUndefined()) {
        if (!token.isString() || !isToken(token.toString())) {
            throw std::invalid_argument("the message's activation token is not one");
        }
        start.activationToken = token.toString();
    }
    return start;
}

} // namespace orvane::program
