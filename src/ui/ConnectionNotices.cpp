/*
 * Turns session status changes into desktop notices by comparing each new status with the one
 * remembered from the previous signal. The two static functions decide what a change means without
 * touching any state; the constructor's handlers supply the pair, remember the new status and pass
 * the outcome to a common delivery step, which applies the user's setting and the loopback rule.
 */
#include "ui/ConnectionNotices.h"

#include "app/AppModel.h"
#include "ui/StatusText.h"

namespace orvane::ui {

using SenderCase = session::SenderSession::Status::Case;
using ReceiverCase = session::ReceiverSession::Status::Case;

std::optional<ConnectionNotices::Notice>
ConnectionNotices::forSender(const session::SenderSession::Status& before,
                             const session::SenderSession::Status& after) {
    const bool was = before.kind() == SenderCase::connected;
    const bool is = after.kind() == SenderCase::connected;
    // A changed text while connected counts as a new connection: going from "A" to "B" announces
    // B, with no drop notice for A.
    if (is && (!was || before.text() != after.text())) {
        return Notice{"Display connected", QString::fromStdString("Extending to " + after.text())};
    }
    if (was && !is && after.kind() != SenderCase::stopped) {
        // The name comes from the earlier status and the reason from the later one.
        return Notice{"Display dropped", QString::fromStdString(before.text() + " is no longer connected: " +
                                                                StatusText::sender(after))};
    }
    return std::nullopt;
}

std::optional<ConnectionNotices::Notice>
ConnectionNotices::forReceiver(const session::ReceiverSession::Status& before,
                               const session::ReceiverSession::Status& after) {
    // Paused is still connected: the user switched away and comes back.
    const auto connected = [](ReceiverCase c) {
        return c == ReceiverCase::showing || c == ReceiverCase::paused;
    };
    const bool was = connected(before.kind());
    const bool is = connected(after.kind());
    // Unlike the sender side, a changed text while connected gives no notice, and neither does
    // moving between showing and paused.
    if (is && !was) {
        return Notice{"Display connected", QString::fromStdString("Showing the display of " + after.text())};
    }
    if (was && !is && after.kind() != ReceiverCase::stopped) {
        return Notice{"Display dropped", QString::fromStdString(before.text() + " is no longer connected: " +
                                                                StatusText::receiver(after))};
    }
    return std::nullopt;
}

bool ConnectionNotices::enabled(const platform::Defaults& defaults) {
    return defaults.boolean(settingKey).value_or(true);
}

// The starting statuses are taken from the sessions, so a connection that already exists at
// construction isn't announced.
ConnectionNotices::ConnectionNotices(app::AppModel& model, platform::Defaults& defaults, Notify notify,
                                     QObject* parent)
    : QObject(parent)
    , model_(model)
    , defaults_(defaults)
    , notify_(std::move(notify))
    , sender_(model.sender().status())
    , receiver_(model.receiver().status()) {
    connect(&model_.sender(), &session::SenderSession::statusChanged, this, [this] {
        auto after = model_.sender().status();
        const auto notice = forSender(sender_, after);
        // Stored after the comparison, which needs the old value, but before delivery and whether
        // or not a notice is shown, so the next change is measured from this one.
        sender_ = std::move(after);
        deliver(notice);
    });
    connect(&model_.receiver(), &session::ReceiverSession::statusChanged, this, [this] {
        auto after = model_.receiver().status();
        const auto notice = forReceiver(receiver_, after);
        receiver_ = std::move(after);
        deliver(notice);
    });
}

void ConnectionNotices::deliver(const std::optional<Notice>& notice) {
    // The setting is read for each notice, so switching it takes effect without a restart; a
    // suppressed notice is dropped, not kept for later.
    if (notice && notify_ && !model_.isLoopback() && enabled(defaults_)) {
        notify_(*notice);
    }
}

} // namespace orvane::ui
