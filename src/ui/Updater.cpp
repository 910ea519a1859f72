/*
 * Downloads the release feed named in the defaults and leaves the verdict to UpdateCheck.
 * checkForUpdates() starts a request through get(); its signals feed take(), and complete() either
 * follows a redirection with another get() or stores the result and emits finished(). A reply in
 * reply_ marks a running check, and refresh() derives canCheck_ from it, so one check runs at a
 * time. Size and time limits end a check through fail(), which also finishes in complete().
 */
#include "ui/Updater.h"

#include "platform/Log.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace orvane::ui {

namespace {
bool webScheme(const QUrl& url) {
    return url.scheme() == "http" || url.scheme() == "https";
}
} // namespace

Updater::Updater(platform::Defaults& defaults, std::string currentVersion, QObject* parent,
                 std::chrono::milliseconds deadline)
    : QObject(parent)
    , defaults_(defaults)
    , currentVersion_(std::move(currentVersion))
    , deadline_(deadline) {
    timeLimit_.setSingleShot(true);
    connect(&timeLimit_, &QTimer::timeout, this, [this] {
        // Whole seconds by integer division: 15000 ms reads as 15.
        fail("The release feed did not arrive within " + std::to_string(deadline_.count() / 1000) +
             " seconds");
    });
    refresh();
    observation_ = defaults_.observe([this] { refresh(); });
}

// An empty URL stands for unset, malformed, hostless and non-web addresses alike, and refresh()
// turns it into "cannot check".
QUrl Updater::feedURL() const {
    const auto text = defaults_.text(feedURLKey);
    if (!text || text->empty()) {
        return {};
    }
    QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    if (!url.isValid() || !webScheme(url) || url.host().isEmpty()) {
        return {};
    }
    return url;
}

void Updater::refresh() {
    // Runs after each change to the defaults or to reply_. The signal goes out only when the
    // answer flips.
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
    redirects_ = 0;
    timeLimit_.start(deadline_); // one limit for the whole check, redirections included
    get(feedURL());
    // reply_ is set now, so this turns canCheck_ off until complete() clears it.
    refresh();
}

void Updater::get(const QUrl& url) {
    QNetworkRequest request(url);
    // Redirections are followed here, where each one is checked and counted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A feed is a few hundred bytes: compression saves nothing and a compressed bomb would be
    // unpacked before the limit sees it. With this header Qt unpacks nothing.
    request.setRawHeader("Accept-Encoding", "identity");
    // Each hop starts with an empty body and no failure, while redirects_ and the timer carry on
    // from checkForUpdates().
    body_.clear();
    failure_.reset();
    reply_ = network_.get(request);
    // Past the limit Qt stops reading from the server instead of buffering what it sends.
    reply_->setReadBufferSize(feedLimit + 1);
    // The handlers capture their own reply, because reply_ may already point to the next hop when
    // they run.
    QNetworkReply* reply = reply_.data();
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Ends early when the server declares too large a size. A reply without a length is caught
        // by take() as it arrives.
        if (length.isValid() && length.toLongLong() > feedLimit) {
            fail("The release feed is larger than " + std::to_string(feedLimit / 1024) + " KiB");
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { take(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { complete(reply); });
}

void Updater::take(QNetworkReply* reply) {
    if (failure_) {
        return;
    }
    // Reads at most one byte past the limit, enough to prove the excess. With feedLimit - 10 bytes
    // held, up to 11 are taken, and the eleventh triggers the failure.
    body_ += reply->read(feedLimit + 1 - body_.size());
    if (body_.size() > feedLimit) {
        fail("The release feed is larger than " + std::to_string(feedLimit / 1024) + " KiB");
    }
}

void Updater::fail(const std::string& reason) {
    // The first reason wins, and a call without a running check has no effect.
    if (!reply_ || failure_) {
        return;
    }
    // Must be set before abort(): that emits finished(), and complete() would otherwise report
    // Qt's text for a cancelled request.
    failure_ = reason;
    body_.clear();
    reply_->abort(); // finishes the reply, which reports failure_
}

void Updater::complete(QNetworkReply* reply) {
    // Deletion is deferred because this runs inside the reply's own signal.
    reply->deleteLater();
    if (reply != reply_.data()) {
        return;
    }
    UpdateCheck result;
    result.current = currentVersion_;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!failure_ && reply->error() == QNetworkReply::NoError && status >= 300 && status < 400 &&
        location.isValid()) {
        // The target may be relative: "/new.json" keeps the scheme and host of the reply's
        // address.
        const QUrl target = reply->url().resolved(location.toUrl());
        if (!webScheme(target) || target.host().isEmpty()) {
            failure_ = "The release feed redirected to an address that is not http or https";
        } else if (reply->url().scheme() == "https" && target.scheme() != "https") {
            failure_ = "The release feed redirected from https to http";
        } else if (++redirects_ > maximumRedirects) {
            failure_ = "The release feed redirected more than " + std::to_string(maximumRedirects) + " times";
        } else {
            get(target);
            // The check goes on with the new reply: the timer keeps running and finished() is not
            // emitted yet.
            return;
        }
    }
    timeLimit_.stop();
    if (failure_) {
        result.message = *failure_;
    } else if (reply->error() != QNetworkReply::NoError) {
        result.message = reply->errorString().toStdString();
    } else {
        // Collects bytes that are still unread. reply_ must still be set here, since fail()
        // ignores calls without it and an oversized body would go unnoticed.
        take(reply);
        if (failure_) {
            result.message = *failure_;
        } else {
            result = UpdateCheck::judge(currentVersion_, std::string_view(body_.constData(), body_.size()));
        }
    }
    body_.clear();
    if (result.kind == UpdateCheck::Kind::failed) {
        platform::Log::error(platform::LogCategory::app, "Update check failed: " + result.message);
    }
    lastResult_ = std::move(result);
    // Cleared after the result is stored and before the signals, so a slot on finished() can read
    // the result and start another check at once.
    reply_ = nullptr;
    refresh();
    emit finished();
}

} // namespace orvane::ui
