#pragma once

#include "platform/Defaults.h"
#include "ui/UpdateCheck.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <optional>

namespace orvane::ui {

// Checks the release feed named by the "updateFeedURL" user default (UpdateCheck describes its
// format). Without a usable feed URL (absent, empty, or not http, https or file) nothing can be
// checked; while a check runs another cannot start. Main thread.
class Updater : public QObject {
    Q_OBJECT
public:
    static constexpr std::string_view feedURLKey = "updateFeedURL";

    Updater(platform::Defaults& defaults, std::string currentVersion, QObject* parent = nullptr);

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

    platform::Defaults& defaults_;
    std::string currentVersion_;
    QNetworkAccessManager network_;
    QPointer<QNetworkReply> reply_;
    bool canCheck_ = false;
    std::optional<UpdateCheck> lastResult_;
    platform::Defaults::Observation observation_;
};

} // namespace orvane::ui
