/*
 * Checks the one-line JSON message that hands a program start's arguments, and perhaps an
 * activation token, to another instance. The first two tests encode, strip the newline and decode,
 * expecting the same values back. The last feeds hand-written lines to decode() and expects
 * std::invalid_argument with a fitting text. The two directions differ over a bad token: encoding
 * drops it and keeps the start, while decoding refuses the whole message.
 */
#include "program/InstanceMessage.h"

#include <QByteArray>
#include <QStringList>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace orvane::program {
namespace {

TEST(InstanceMessage, CarriesTheArgumentsOfAStartAsOneLine) {
    // The last row holds what JSON must escape, quotes and a backslash, together with a non-ASCII
    // letter.
    const QStringList cases[] = {
        {"/usr/bin/orvane"},
        {"orvane", "--loopback-test"},
        {"orvane", "--quit-after", "2.5", "--print-statistics", "--log-stderr"},
        {QString::fromUtf8("/home/zoë/bin/orvane \"quoted\"\\")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const QByteArray line = InstanceMessage::encode(arguments);
        ASSERT_TRUE(line.endsWith('\n'));
        // The newline marks the end of the message, so none may occur inside it. decode() takes
        // the line without it, hence chopped(1).
        EXPECT_EQ(line.count('\n'), 1);
        EXPECT_EQ(InstanceMessage::decode(line.chopped(1)), arguments);
    }
}

// The launcher's activation token goes along when it is one; anything else is left out.
TEST(InstanceMessage, CarriesTheLaunchersActivationToken) {
    // One byte over the limit, as each 'a' is one byte in UTF-8. A row below holds a token of
    // exactly the limit, which must be carried.
    const QString tooLong(static_cast<qsizetype>(InstanceMessage::maxTokenBytes) + 1, u'a');
    const struct {
        QString given;
        QString carried;
    } cases[] = {
        {"gnome-shell/Orvane/2871-4-laptop_TIME1234567", "gnome-shell/Orvane/2871-4-laptop_TIME1234567"},
        {QString(static_cast<qsizetype>(InstanceMessage::maxTokenBytes), u'z'),
         QString(static_cast<qsizetype>(InstanceMessage::maxTokenBytes), u'z')},
        {"", ""},
        {"two words", ""},
        {"line\nfeed", ""},
        {QString::fromUtf8("zoë"), ""},
        {tooLong, ""},
    };
    for (const auto& c : cases) {
        // Cuts the longest tokens down to a readable trace.
        SCOPED_TRACE(c.given.left(40).toStdString());
        const QByteArray line = InstanceMessage::encode({"orvane"}, c.given);
        EXPECT_EQ(line.count('\n'), 1);
        const InstanceMessage::Start start = InstanceMessage::decodeStart(line.chopped(1));
        EXPECT_EQ(start.arguments, QStringList{"orvane"});
        EXPECT_EQ(start.activationToken, c.carried);
    }
}

TEST(InstanceMessage, TakesNothingButAStartsWellFormedArguments) {
    // The program's name plus maxArguments options is one too many: 65 for a limit of 64.
    QByteArray manyArguments = "{\"arguments\": [\"orvane\"";
    for (std::size_t i = 0; i < InstanceMessage::maxArguments; ++i) {
        manyArguments += ", \"--log-stderr\"";
    }
    manyArguments += "]}";
    // The path alone fills the limit, and the 19 bytes of JSON around it go over: 16403 against
    // 16384.
    const QByteArray longPath =
        "{\"arguments\": [\"" + QByteArray(static_cast<qsizetype>(InstanceMessage::maxBytes), 'a') + "\"]}";
    // `why` is a part of the expected message, so each row must fail for its own reason. The NUL
    // is written as a JSON escape: the line itself holds none, and it appears only once the text
    // is parsed.
    struct Case {
        const char* name;
        QByteArray line;
        const char* why;
    } cases[] = {
        {"empty", "", "not JSON"},
        {"not JSON", "orvane --loopback-test", "not JSON"},
        {"cut short", "{\"arguments\": [\"orvane\"", "not JSON"},
        {"an array", "[\"orvane\"]", "no list of arguments"},
        {"no arguments member", "{\"args\": [\"orvane\"]}", "no list of arguments"},
        {"arguments not a list", "{\"arguments\": \"orvane\"}", "no list of arguments"},
        {"no program", "{\"arguments\": []}", "holds 0 arguments"},
        {"too many", manyArguments, "arguments, not 1 to 64"},
        {"a number", "{\"arguments\": [\"orvane\", 5]}", "not a string"},
        {"null", "{\"arguments\": [\"orvane\", null]}", "not a string"},
        {"a NUL inside", "{\"arguments\": [\"orvane\", \"--log-stderr\\u0000x\"]}", "not a string"},
        {"an unknown option", "{\"arguments\": [\"orvane\", \"--delete-everything\"]}", "unknown option"},
        {"a bad quit time", "{\"arguments\": [\"orvane\", \"--quit-after\", \"-1\"]}", "positive number"},
        {"help", "{\"arguments\": [\"orvane\", \"--help\"]}", "answered by the start"},
        {"version", "{\"arguments\": [\"orvane\", \"--version\"]}", "answered by the start"},
        {"too long", longPath, "longer than 16384 bytes"},
        {"a token that is a number", "{\"arguments\": [\"orvane\"], \"activationToken\": 5}",
         "token is not one"},
        {"an empty token", "{\"arguments\": [\"orvane\"], \"activationToken\": \"\"}", "token is not one"},
        {"a token with a space", "{\"arguments\": [\"orvane\"], \"activationToken\": \"a b\"}",
         "token is not one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const QStringList taken = InstanceMessage::decode(c.line);
            // Records the failure and goes on, so one run shows each line that was wrongly
            // accepted.
            ADD_FAILURE() << "taken: " << taken.join(' ').toStdString();
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.why), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace orvane::program
