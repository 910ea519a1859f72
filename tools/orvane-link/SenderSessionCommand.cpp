// orvane-link sender-session: the sending machine's whole session, headless, for people and
// scripts trying the link: it makes the virtual display, follows the link, finds the receiver,
// connects and reconnects by itself, and prints what it does.

#include "Commands.h"
#include "RunLoop.h"
#include "SnapshotFormat.h"
#include "ToolOutput.h"
#include "discovery/BridgeMonitor.h"
#include "platform/Log.h"
#include "platform/StderrLogSink.h"
#include "platform/qt/UserDefaultsStore.h"
#include "program/DisplayBackends.h"
#include "session/SenderSession.h"

#include <QObject>
#include <memory>

namespace orvane::tools {

namespace {

void printStatus(const session::SenderSession::Status& status, bool json) {
    using Case = session::SenderSession::Status::Case;
    const bool named = status.kind() == Case::connecting || status.kind() == Case::connected;
    const bool failed = status.kind() == Case::failed;
    if (json) {
        nlohmann::ordered_json line{{"status", status.name()}};
        if (named) {
            line["name"] = status.text();
        } else if (failed) {
            line["error"] = status.text();
        }
        ToolOutput::json(line);
    } else {
        ToolOutput::line(std::string("status ") + status.name() +
                         (named || failed ? ": " + status.text() : std::string()));
    }
}

} // namespace

int senderSession(const Options& options) {
    const std::optional<std::string> interface = options.value("--interface");
    const std::optional<double> seconds = options.positiveSeconds("--seconds");
    const bool json = options.has("--json");

    RunLoop loop(false);
    // The session's log lines (display, capture, transport) on stderr, beside what it prints.
    platform::Log::setSink(std::make_shared<platform::StderrLogSink>());
    // The user defaults as the application reads and writes them (the stored receiver geometry
    // is kept for the next run).
    platform::UserDefaultsStore defaults;
    const auto choice = program::DisplayBackends::choose(
        program::DisplayBackends::userDefault(defaults),
        "the user default \"" + std::string(program::DisplayBackends::userDefaultKey) + "\"");
    ToolOutput::note("virtual display backend: " + choice.name() + " (" + choice.reason() + ")");
    auto backend = program::DisplayBackends::make(choice.name());

    session::SenderSession::Platforms platforms;
    platforms.displays = std::move(backend.display);
    platforms.captures = std::move(backend.capture);
    session::SenderSession session(defaults, std::move(platforms));
    QObject::connect(&session, &session::SenderSession::statusChanged,
                     [&] { printStatus(session.status(), json); });
    QObject::connect(&session, &session::SenderSession::lastErrorChanged, [&] {
        if (session.lastError()) {
            ToolOutput::note(*session.lastError());
        }
    });
    // The sender snapshot once a second, as the session last took it.
    loop.everySecond([&] { SnapshotFormat::print(session.stats(), json, false); });

    // IF is this run's bridge interface; otherwise it is found as the application finds it.
    discovery::BridgeMonitor::InterfaceSetting setting =
        interface ? discovery::BridgeMonitor::InterfaceSetting(
                        [name = *interface] { return std::optional<std::string>(name); })
                  : discovery::BridgeMonitor::setting(defaults);
    const std::string sysfs = interface ? std::string() : std::string("/sys/class/net");
    // The monitor reports at once; the session keeps that state and acts on it once started.
    discovery::BridgeMonitor monitor(
        [&](const std::optional<discovery::BridgeState>& state) { session.setBridge(state); }, setting,
        sysfs);
    session.start(false);

    loop.onEnd([&](int status) {
        session.stop();
        loop.exit(status);
    });
    loop.endAfter(seconds);
    return loop.exec();
}

} // namespace orvane::tools
