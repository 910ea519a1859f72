// orvane-link receiver-session: the display machine's session as the application runs it, headless or
// in its windows.

#include "Commands.h"
#include "RunLoop.h"
#include "RunSummary.h"
#include "SnapshotFormat.h"
#include "ToolOutput.h"
#include "UsageError.h"
#include "discovery/BridgeMonitor.h"
#include "platform/Log.h"
#include "platform/StderrLogSink.h"
#include "platform/qt/Timer.h"
#include "platform/qt/UserDefaultsStore.h"
#include "program/ReceiverPipelines.h"
#include "session/ReceiverSession.h"

#include <QColor>
#include <QMetaObject>
#include <QPainter>
#include <QRasterWindow>
#include <QtGlobal>
#include <memory>

namespace orvane::tools {

namespace {

using Session = session::ReceiverSession;

// The status text means different things by case: the peer while showing or paused, the error once
// failed. In other cases it is left out, so a JSON reader can tell them apart by the member's
// name.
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
        ToolOutput::line(std::string("status ") + status.name() +
                         (peer || failed ? ": " + status.text() : std::string()));
    }
}

// Without a window there is nothing another application could be in front of.
class AlwaysActive : public Session::Activation {
public:
    bool isActive() const override { return true; }
    void activate() override {}
    // The callback is not kept, as isActive() is constant and there is never a change to report.
    void setOnChange(std::function<void(bool)>) override {}
};

// What the application's main window is to a full-screen session: the window the user comes back
// to after switching to another application, so that the session shows the sender again. Without
// one, a session paused by another window could never resume.
class FrontWindow : public QRasterWindow {
public:
    FrontWindow() {
        setTitle(QStringLiteral("orvane-link receiver-session"));
        resize(360, 120);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(0x30, 0x34, 0x3C));
    }
};

// Host memory with --memory (and in a build without the renderer); the GPU renderer into Qt windows
// with --window (full screen, or the loopback window in a loopback session), else into offscreen
// framebuffers.
program::MakeReceiverPipeline makePipeline(const Options& options) {
    if (options.has("--memory")) {
        return program::hostMemoryPipelines();
    }
#if ORVANE_HAVE_RENDER
    return options.has("--window") ? program::windowPipelines() : program::offscreenPipelines();
#else
    if (options.has("--window")) {
        throw UsageError("--window needs the OpenGL renderer, which this build leaves out");
    }
    return program::hostMemoryPipelines();
#endif
}

} // namespace

int receiverSession(const Options& options) {
    const std::optional<std::string> interface = options.value("--interface");
    if (interface && interface->empty()) {
        throw UsageError("--interface must not be empty");
    }
    const bool loopback = options.has("--loopback");
    if (loopback && interface) {
        throw UsageError("--loopback listens on the loopback addresses, not on an interface");
    }
    const bool window = options.has("--window");
    if (window && options.has("--memory")) {
        throw UsageError("--window and --memory exclude each other");
    }
    const std::optional<double> seconds = options.positiveSeconds("--seconds");
    const bool json = options.has("--json");

    const bool noDisplay =
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (window && noDisplay) {
        throw UsageError("--window needs a display: set DISPLAY or WAYLAND_DISPLAY");
    }
    // Measuring the panel needs a window system; without one, Qt's offscreen screen stands in.
    if (noDisplay && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        ToolOutput::note("no display: measuring the offscreen platform's screen");
    }
    RunLoop loop(true);
    // The session's log lines (display, render, transport) on stderr, beside what it prints.
    platform::Log::setSink(std::make_shared<platform::StderrLogSink>());
    platform::UserDefaultsStore defaults;
    RunSummary summary;

    Session* running = nullptr;
    Session::Platforms platforms;
    platforms.makePipeline = makePipeline(options);
    if (!window) {
        platforms.activation = std::make_shared<AlwaysActive>();
    } // else the session follows the application's active state, as in the application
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
    bool ending = false;
    QObject::connect(&session, &Session::statusChanged, [&] {
        printStatus(session.status(), json);
        if (session.status().kind() == Session::Status::Case::stopped && !ending) {
            // Stopped by itself (Escape in the full-screen window): the run ends too.
            QMetaObject::invokeMethod(
                &session, [&] { loop.end(0); }, Qt::QueuedConnection);
        }
    });

    loop.onEnd([&](int status) {
        ending = true;
        session.stop();
        SnapshotFormat::print(summary.receiver(), json, true);
        loop.exit(status);
    });
    loop.endAfter(seconds);

    std::unique_ptr<FrontWindow> front;
    if (window && !loopback) {
        front = std::make_unique<FrontWindow>();
        front->show();
    }
    std::unique_ptr<discovery::BridgeMonitor> monitor;
    if (loopback) {
        session.startLoopback(); // its TransportError ends the command
    } else {
        session.start();
        discovery::BridgeMonitor::InterfaceSetting setting =
            interface ? discovery::BridgeMonitor::InterfaceSetting(
                            [name = *interface] { return std::optional(name); })
                      : discovery::BridgeMonitor::setting(defaults);
        monitor = std::make_unique<discovery::BridgeMonitor>(
            [&](const std::optional<discovery::BridgeState>& state) { session.setBridge(state); },
            std::move(setting));
    }
    return loop.exec();
}

} // namespace orvane::tools
