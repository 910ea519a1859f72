/*
 * Fetches the release feed over Qt's network stack and keeps the outcome of the last check. A
 * change of the user defaults and the start and end of a fetch all lead to refresh(), which
 * derives canCheck_ from the feed URL and reply_ and signals only a changed value. The fetched
 * text goes to UpdateCheck::judge, and the result is stored before finished() is emitted, so a
 * slot can read it.
 */
#include "ui/Updater.h"

#include "platform/Log.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace orvane::ui {

namespace {
constexpr qsizetype feedLimit = 64 * 1024; // a feed is a few lines; anything larger is not one
}

Updater::Updater(platform::Defaults& defaults, std::string currentVersion, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
    , currentVersion_(std::move(currentVersion)) {
    refresh();
    // observation_ is the last member, so it is destroyed before the members that refresh() uses.
    observation_ = defaults_.observe([this] { refresh(); });
}

QUrl Updater::feedURL() const {
    const auto text = defaults_.text(feedURLKey);
    if (!text || text->empty()) {
        return {};
    }
    QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != "http" && scheme != "https" && scheme != "file")) {
        return {};
    }
    return url;
}

void Updater::refresh() {
    const bool can = !feedURL().isEmpty() && !reply_;
    if (can != canCheck_) {
        canCheck_ = can;
        emit canCheckForUpdatesChanged(can);
    }
}

void Updater::checkForUpdates() {
    if (!canCheck_) {
        return;
    }
    QNetworkRequest request(feedURL());
    request.setTransferTimeout(15000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = network_.get(request);
    // reply_ is set by now, so canCheck_ turns false here and a second call returns early until
    // this reply has ended.
    refresh();
    connect(reply_, &QNetworkReply::finished, this, [this, reply = reply_.data()] {
        reply->deleteLater();
        UpdateCheck result;
        if (reply->error() != QNetworkReply::NoError) {
            result.current = currentVersion_;
            result.message = reply->errorString().toStdString();
        } else {
            // One byte past the limit is asked for: a body of exactly 65536 bytes passes, and a
            // 65537th byte shows that it is larger.
            const QByteArray body = reply->read(feedLimit + 1);
            if (body.size() > feedLimit) {
                result.current = currentVersion_;
                result.message = "The release feed is too large";
            } else {
                result = UpdateCheck::judge(currentVersion_, std::string_view(body.constData(), body.size()));
            }
        }
        if (result.kind == UpdateCheck::Kind::failed) {
            platform::Log::error(platform::LogCategory::app, "Update check failed: " + result.message);
        }
        lastResult_ = std::move(result);
        // Cleared before refresh(), which would otherwise still see a running check. A slot of
        // finished() can therefore start the next one.
        reply_ = nullptr;
        refresh();
        emit finished();
    });
}

} // namespace orvane::ui
