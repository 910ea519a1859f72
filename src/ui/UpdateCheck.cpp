/*
 * Reads the text of a release feed and decides whether it offers something newer than the running
 * version. judge() drives the rest: parse() checks the feed's members, with partsOf() and
 * downloadable() as its tests, and compareVersions() orders the two versions. Problems come back
 * as messages or empty optionals rather than exceptions. No network access happens here.
 */
#include "ui/UpdateCheck.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>
#include <charconv>
#include <vector>

namespace orvane::ui {

namespace {
// Splits "0.10.2" into {0, 10, 2}. Every part must be digits from end to end, so "", "1.", "1..2",
// "v1", "-1" and "1.2-beta" all give none, as does a number too large for unsigned long.
std::optional<std::vector<unsigned long>> partsOf(std::string_view version) {
    std::vector<unsigned long> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        const std::string_view part =
            version.substr(start, dot == std::string_view::npos ? dot : dot - start);
        unsigned long value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) {
            return std::nullopt;
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}
} // namespace

std::variant<UpdateCheck::Feed, std::string> UpdateCheck::parse(std::string_view text) {
    QJsonParseError error;
    const auto document =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    if (error.error != QJsonParseError::NoError) {
        return "The release feed is not JSON: " + error.errorString().toStdString();
    }
    if (!document.isObject()) {
        return std::string("The release feed is not a JSON object");
    }
    const QJsonObject object = document.object();
    Feed feed;
    // toString() gives an empty string for a missing member and for one of another type. A version
    // written as the JSON number 1.2 is thus rejected below, while unusable notes just stay empty.
    feed.version = object.value("version").toString().toStdString();
    feed.url = object.value("url").toString().toStdString();
    feed.notes = object.value("notes").toString().toStdString();
    if (!partsOf(feed.version)) {
        return std::string("The release feed has no valid \"version\"");
    }
    if (feed.url.empty()) {
        return std::string("The release feed has no \"url\"");
    }
    if (!downloadable(feed.url)) {
        return std::string("The release feed's \"url\" is not an https address");
    }
    return feed;
}

bool UpdateCheck::downloadable(std::string_view url) {
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        return false;
    }
    if (parsed.scheme() == "https") {
        return true;
    }
    // Plain http only to this computer: a local test server, never the network.
    const QString host = parsed.host();
    // QUrl lower-cases the scheme, so "HTTPS" passes above. Host names other than localhost do not
    // parse as an address and are not loopback.
    return parsed.scheme() == "http" && (host == "localhost" || QHostAddress(host).isLoopback());
}

std::optional<int> UpdateCheck::compareVersions(std::string_view a, std::string_view b) {
    auto left = partsOf(a);
    auto right = partsOf(b);
    if (!left || !right) {
        return std::nullopt;
    }
    // Pads the shorter list with zeros, since {1, 2} would otherwise sort before {1, 2, 0}. Parts
    // compare as numbers: 1.2 against 1.10 gives -1 because 2 is less than 10.
    const std::size_t count = std::max(left->size(), right->size());
    left->resize(count, 0);
    right->resize(count, 0);
    if (*left < *right) {
        return -1;
    }
    return *left == *right ? 0 : 1;
}

UpdateCheck UpdateCheck::judge(std::string current, std::string_view feedText) {
    // A new check starts as failed, so the early returns below only need to fill in the message.
    UpdateCheck check;
    check.current = std::move(current);
    auto parsed = parse(feedText);
    if (auto* message = std::get_if<std::string>(&parsed)) {
        check.message = *message;
        return check;
    }
    check.feed = std::get<Feed>(parsed);
    const auto order = compareVersions(check.current, check.feed.version);
    if (!order) {
        check.message = "This program's version " + check.current + " cannot be compared";
        return check;
    }
    // Only a strictly older program gets an offer: 1.3 against a feed of 1.2.9 is up to date.
    check.kind = *order < 0 ? Kind::available : Kind::upToDate;
    return check;
}

} // namespace orvane::ui
