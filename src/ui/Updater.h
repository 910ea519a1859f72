#pragma once

#include "platform/Defaults.h"
#include "ui/UpdateCheck.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <optional>

namespace orvane::ui {

// Checks the release feed named by the "updateFeedURL" user default (UpdateCheck describes its
// format). Without a usable feed URL (absent, empty, or not http or https) nothing can be
// checked; while a check runs another cannot start. Main thread.
//
// A feed comes from a server nobody here controls, so a check is bounded: it reads at most
// feedLimit bytes (it stops reading past that), ends after `deadline` whatever the server does
// (a trickle of bytes does not extend it), follows at most maximumRedirects redirections, only
// to http or https and never from https to http, asks for the feed uncompressed, and reports why
// it failed in words.
class Updater : public QObject {
    Q_OBJECT
public:
    static constexpr std::string_view feedURLKey = "updateFeedURL";
    static constexpr qsizetype feedLimit = 64 * 1024; // a feed is a few lines; anything larger is not one
    static constexpr std::chrono::milliseconds defaultDeadline{15000};
    static constexpr int maximumRedirects = 5;

    Updater(platform::Defaults& defaults, std::string currentVersion, QObject* parent = nullptr,
            std::chrono::milliseconds deadline = defaultDeadline);

    bool canCheckForUpdates() const { return canCheck_; }
    QUrl feedURL() const;
    // Fetches the feed; `finished` follows with the result in lastResult().
    void checkForUpdates();
    const std::optional<UpdateCheck>& lastResult() const { return lastResult_; }

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void finished();

private:
    void refresh();
    void get(const QUrl& url);
    void take(QNetworkReply* reply);
    void fail(const std::string& reason);
    void complete(QNetworkReply* reply);

    platform::Defaults& defaults_;
    std::string currentVersion_;
    std::chrono::milliseconds deadline_;
    QNetworkAccessManager network_;
    QPointer<QNetworkReply> reply_;
    QByteArray body_;
    std::optional<std::string> failure_; // why this process ended the check itself
    QTimer timeLimit_;
    int redirects_ = 0;
    bool canCheck_ = false;
    std::optional<UpdateCheck> lastResult_;
    platform::Defaults::Observation observation_;
};

} // namespace orvane::ui
