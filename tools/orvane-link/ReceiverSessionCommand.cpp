// orvane-link receiver-session: the display machine's session as the application runs it, headless.

#include "Commands.h"
#include "HeadlessReceiverPipeline.h"
#if ORVANE_HAVE_RENDER
#include "GlReceiverPipeline.h"
#include "receiver/gl/OffscreenDrawableSource.h"
#include "receiver/x11/WindowDrawableSource.h"
#endif
#include "RunLoop.h"
#include "RunSummary.h"
#include "SnapshotFormat.h"
#include "ToolOutput.h"
#include "UsageError.h"
#include "discovery/BridgeMonitor.h"
#include "platform/qt/Timer.h"
#include "platform/qt/UserDefaultsStore.h"
#include "session/ReceiverSession.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtGlobal>
#include <algorithm>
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

using MakePipeline =
    std::function<std::unique_ptr<session::ReceiverPipeline>(std::shared_ptr<measurement::ReceiverStats>)>;

// Host memory with --memory; else the GPU renderer, into offscreen framebuffers or, with --window,
// into a window on $DISPLAY a quarter of the sender's size (Escape stops the session).
MakePipeline makePipeline(const Options& options) {
    // Tested first, so --memory wins when --window is given as well. Each branch returns a
    // factory, and nothing is created until the session asks for a pipeline.
    if (options.has("--memory")) {
        return [](std::shared_ptr<measurement::ReceiverStats> stats) {
            return std::make_unique<HeadlessReceiverPipeline>(std::move(stats));
        };
    }
#if ORVANE_HAVE_RENDER
    if (options.has("--window")) {
        // A pointer to a pointer, because std::function may copy the lambda: all copies then share
        // one slot. The display is opened for the first pipeline and reused by later ones.
        auto display = std::make_shared<std::shared_ptr<receiver::gl::EglDisplay>>();
        return [display](std::shared_ptr<measurement::ReceiverStats> stats) {
            if (!*display) {
                *display = receiver::gl::EglDisplay::x11();
            }
            return std::make_unique<GlReceiverPipeline>(
                std::move(stats), *display,
                [](const std::shared_ptr<receiver::gl::FrameRenderer>& renderer,
                   const session::ReceiverDisplay::Request& request, std::function<void()> onExit) {
                    // A 1920 x 1080 sender gets a 480 x 270 window. The lower bound of 1 matters
                    // for frames under 4 pixels, where the division gives 0.
                    auto window = std::make_shared<receiver::x11::WindowDrawableSource>(
                        renderer->device(), std::max(1, request.frameWidth / 4),
                        std::max(1, request.frameHeight / 4), Session::loopbackTitle);
                    window->setOnDrawableResize(
                        [weak = std::weak_ptr<receiver::gl::FrameRenderer>(renderer)] {
                            // Held weakly so that the window's callback does not keep the renderer
                            // alive. Once the renderer is gone, a resize does nothing.
                            if (auto r = weak.lock()) {
                                r->requestRedraw();
                            }
                        });
                    window->setOnExit([onExit] {
                        // Queued onto the application's thread, so the exit runs later from the
                        // event loop and not inside the window's own callback, where it could tear
                        // down the window that is calling.
                        QMetaObject::invokeMethod(QCoreApplication::instance(), onExit, Qt::QueuedConnection);
                    });
                    return std::shared_ptr<receiver::gl::DrawableSource>(std::move(window));
                });
        };
    }
    // The framebuffers have the sender's full size, unlike the window. The exit callback is
    // ignored because there is no window to press a key in.
    return [](std::shared_ptr<measurement::ReceiverStats> stats) {
        return std::make_unique<GlReceiverPipeline>(
            std::move(stats), receiver::gl::EglDisplay::surfaceless(),
            [](const std::shared_ptr<receiver::gl::FrameRenderer>& renderer,
               const session::ReceiverDisplay::Request& request, std::function<void()>) {
                return std::make_shared<receiver::gl::OffscreenDrawableSource>(
                    renderer->device(), request.frameWidth, request.frameHeight);
            });
    };
#else
    // Refused instead of ignored, so nobody waits for a window that cannot appear. Without
    // --window this build uses host memory whether or not --memory is given.
    if (options.has("--window")) {
        throw UsageError("--window needs the OpenGL renderer, which this build leaves out");
    }
    return [](std::shared_ptr<measurement::ReceiverStats> stats) {
        return std::make_unique<HeadlessReceiverPipeline>(std::move(stats));
    };
#endif
}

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
        // Has to happen before the RunLoop below, since Qt chooses its platform when the
        // application is created. If any of the three variables is set, the choice is left to Qt.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        ToolOutput::note("no display: measuring the offscreen platform's screen");
    }
    RunLoop loop(true);
    platform::UserDefaultsStore defaults;
    RunSummary summary;

    // Breaks a circle: the repeat function below needs the session, but the session is built from
    // the platforms that hold that function. It is filled in right after construction, and a tick
    // before that skips the printing.
    Session* running = nullptr;
    Session::Platforms platforms;
    platforms.makePipeline = makePipeline(options);
    platforms.activation = std::make_shared<AlwaysActive>();
    // The session's own one-second tick prints its statistics, so that each line is one interval.
    platforms.repeat = [&](std::chrono::milliseconds interval, std::function<void()> action) {
        auto timer = std::make_shared<platform::Timer>();
        timer->startRepeating(interval, [&, action = std::move(action)] {
            // The session's own work runs first, so the statistics read after it belong to the
            // interval that has just ended.
            action();
            if (running != nullptr) {
                summary.add(running->stats());
                SnapshotFormat::print(running->stats(), json, false);
            }
        });
        // The caller gets the timer as an untyped handle and owns it: dropping the last copy
        // destroys the timer and ends the ticks.
        return std::shared_ptr<void>(std::move(timer));
    };

    // Declared after defaults, summary and running, which it or its ticks use, so it is destroyed
    // before them.
    Session session(defaults, std::move(platforms));
    running = &session;
    QObject::connect(&session, &Session::statusChanged, [&] { printStatus(session.status(), json); });

    loop.onEnd([&](int status) {
        // Stopped before the summary is printed, so that the totals come last and cover the
        // finished run.
        session.stop();
        SnapshotFormat::print(summary.receiver(), json, true);
        loop.exit(status);
    });
    // Set before the session starts, so the duration includes any time spent waiting for a sender.
    loop.endAfter(seconds);

    session.start();
    // With --interface the setting is a function that gives the same name each time, from its own
    // copy; otherwise the stored defaults decide.
    discovery::BridgeMonitor::InterfaceSetting setting =
        interface ? discovery::BridgeMonitor::InterfaceSetting(
                        [name = *interface] { return std::optional(name); })
                  : discovery::BridgeMonitor::setting(defaults);
    // Created once the session has started, as its callback hands bridge states straight to it.
    // Being declared later, it is also destroyed first, so the callback cannot reach a session
    // that is gone.
    discovery::BridgeMonitor monitor(
        [&](const std::optional<discovery::BridgeState>& state) { session.setBridge(state); },
        std::move(setting));
    const int status = loop.exec();
    return status;
}

} // namespace orvane::tools
