// orvane-link receiver-session: the display machine's session as the application runs it, headless.

#include "Commands.h"
#include "HeadlessReceiverPipeline.h"
#include "RunLoop.h"
#include "RunSummary.h"
#include "SnapshotFormat.h"
#include "ToolOutput.h"
#include "UsageError.h"
#include "discovery/BridgeMonitor.h"
#include "platform/qt/Timer.h"
#include "platform/qt/UserDefaultsStore.h"
#include "session/ReceiverSession.h"

#include <QtGlobal>
#include <memory>

namespace orvane::tools {

namespace {

using Session = session::ReceiverSession;

void printStatus(const Session::Status& status, bool json) {
    using Case = Session::Status::Case;
    const bool peer = status.kind() == Case::showing || status.kind() == Case::paused;
    const bool failed = status.kind() == Case::failed;
    if (json) {
        nlohmann::ordered_json line{{"status", status.name()}};
        if (peer) {
            line["peer"] = status.text();
        } else if (failed) {
            line["error"] = status.text();
        }
        ToolOutput::json(line);
    } else {
        ToolOutput::line(std::string("status ") + status.name() + (peer || failed ? ": " + status.text() : std::string()));
    }
}

// Without a window there is nothing another application could be in front of.
class AlwaysActive : public Session::Activation {
public:
    bool isActive() const override { return true; }
    void activate() override {}
    void setOnChange(std::function<void(bool)>) override {}
};

} // namespace

int receiverSession(const Options& options) {
    const std::optional<std::string> interface = options.value("--interface");
    if (interface && interface->empty()) {
        throw UsageError("--interface must not be empty");
    }
    const std::optional<double> seconds = options.positiveSeconds("--seconds");
    const bool json = options.has("--json");

    // Measuring the panel needs a window system; without one, Qt's offscreen screen stands in.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        ToolOutput::note("no display: measuring the offscreen platform's screen");
    }
    RunLoop loop(true);
    platform::UserDefaultsStore defaults;
    RunSummary summary;

    Session* running = nullptr;
    Session::Platforms platforms;
    platforms.makePipeline = [](std::shared_ptr<measurement::ReceiverStats> stats) {
        return std::make_unique<HeadlessReceiverPipeline>(std::move(stats));
    };
    platforms.activation = std::make_shared<AlwaysActive>();
    // The session's own one-second tick prints its statistics, so that each line is one interval.
    platforms.repeat = [&](std::chrono::milliseconds interval, std::function<void()> action) {
        auto timer = std::make_shared<platform::Timer>();
        timer->startRepeating(interval, [&, action = std::move(action)] {
            action();
            if (running != nullptr) {
                summary.add(running->stats());
                SnapshotFormat::print(running->stats(), json, false);
            }
        });
        return std::shared_ptr<void>(std::move(timer));
    };

    Session session(defaults, std::move(platforms));
    running = &session;
    QObject::connect(&session, &Session::statusChanged, [&] { printStatus(session.status(), json); });

    loop.onEnd([&](int status) {
        session.stop();
        SnapshotFormat::print(summary.receiver(), json, true);
        loop.exit(status);
    });
    loop.endAfter(seconds);

    session.start();
    discovery::BridgeMonitor::InterfaceSetting setting =
        interface ? discovery::BridgeMonitor::InterfaceSetting([name = *interface] { return std::optional(name); })
                  : discovery::BridgeMonitor::setting(defaults);
    discovery::BridgeMonitor monitor([&](const std::optional<discovery::BridgeState>& state) { session.setBridge(state); },
                                     std::move(setting));
    const int status = loop.exec();
    return status;
}

} // namespace orvane::tools
