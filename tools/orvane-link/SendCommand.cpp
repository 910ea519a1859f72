// orvane-link send: a sender fed by a capture source, printing its statistics every second.

#include "Commands.h"
#include "EncodingsOption.h"
#include "RunLoop.h"
#include "RunSummary.h"
#include "Sending.h"
#include "SnapshotFormat.h"
#include "ToolOutput.h"
#include "UsageError.h"

namespace orvane::tools {

// Checks the options and creates the source before the event loop exists, so a usage error ends
// the command early. The callbacks capture locals by reference, which holds because exec returns
// before they go out of scope.
int send(const Options& options) {
    const auto connect = options.value("--connect");
    if (!connect) {
        throw UsageError("send needs --connect HOST:PORT");
    }
    const HostPort target = HostPort::parse(*connect, "--connect", false);
    std::optional<DisplaySize> size;
    if (const auto text = options.value("--size")) {
        size = DisplaySize::parse(*text, "--size");
    }
    // 120 applies only when --fps is absent; "--fps 0" is an error, not the default.
    const int fps = options.positiveInteger("--fps", 1000).value_or(120);
    const std::optional<double> seconds = options.positiveSeconds("--seconds");
    const bool json = options.has("--json");
    const SourceKind& kind = select(catalog().sources, Catalog::sourceChoice, options);
    std::unique_ptr<CaptureSource> source = kind.create(SourceContext{options, size, fps});

    RunLoop loop(kind.needsGuiApplication);
    auto stats = std::make_shared<measurement::SenderStats>();
    RunSummary summary;
    Sending sending(loop, target, std::move(source), stats, chosenEncodings(options));
    loop.onEnd([&](int status) {
        // Read before stopping, so that a run that never streamed prints no summary.
        const bool streamed = sending.streaming();
        // Stopped first, so that the last interval holds every frame that was written.
        sending.stop();
        summary.add(stats->snapshot());
        if (streamed) {
            SnapshotFormat::print(summary.sender(), json, true);
        }
        loop.exit(status);
    });
    // Replaces the default signal handling, which ends with status 0: an interrupt before
    // streaming reports an error and gives status 1.
    loop.onSignal([&] {
        if (!sending.streaming()) {
            ToolOutput::error("Interrupted");
        }
        loop.end(sending.streaming() ? 0 : 1);
    });
    sending.start([&] {
        stats->snapshot(); // the first interval starts with the connection
        loop.everySecond([&] {
            const measurement::SenderSnapshot snapshot = stats->snapshot();
            summary.add(snapshot);
            SnapshotFormat::print(snapshot, json, false);
        });
        // Started here rather than before connecting, so the time limit does not include the time
        // spent connecting.
        loop.endAfter(seconds);
    });
    return loop.exec();
}

} // namespace orvane::tools
