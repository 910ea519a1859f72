// orvane-link receive: a headless receiver printing its statistics every second.

#include "Commands.h"
#include "ReceivedPicture.h"
#include "Receiving.h"
#include "RunLoop.h"
#include "RunSummary.h"
#include "SignalWatcher.h"
#include "SnapshotFormat.h"
#include "SnapshotPipeline.h"
#include "ToolOutput.h"
#include "link/WireFormat.h"

#include <csignal>

namespace orvane::tools {

namespace {

// Writes what arrived so far to the --snapshot file, telling on stderr how it went.
void writeSnapshot(const ReceivedPicture& picture, const std::string& path) {
    // A failed write is reported and goes no further, so it neither ends a run that is still
    // receiving nor changes the exit status.
    try {
        if (picture.writePng(path)) {
            ToolOutput::note("wrote the received picture to " + path);
        } else {
            ToolOutput::note("no picture received yet; " + path + " not written");
        }
    } catch (const platform::Error& error) {
        ToolOutput::error(error.what());
    }
}

} // namespace

int receive(const Options& options) {
    const HostPort listen = HostPort::parse(
        options.valueOr("--listen", "127.0.0.1:" + std::to_string(link::defaultPort)), "--listen", true);
    const std::optional<double> seconds = options.positiveSeconds("--seconds");
    const bool json = options.has("--json");
    const std::optional<std::string> snapshotPath = options.value("--snapshot");
    auto picture = std::make_shared<ReceivedPicture>();
    const SinkKind& chosen = select(catalog().sinks, Catalog::sinkChoice, options);
    const SinkKind sink = snapshotPath ? SnapshotPipeline::wrapping(chosen, picture) : chosen;

    RunLoop loop(sink.needsGuiApplication);
    auto stats = std::make_shared<measurement::ReceiverStats>();
    Receiving receiving(listen, sink, options, stats);
    std::unique_ptr<SignalWatcher> snapshotSignal;
    if (snapshotPath) {
        snapshotSignal = std::make_unique<SignalWatcher>(std::vector<int>{SIGUSR1},
                                                         [&] { writeSnapshot(*picture, *snapshotPath); });
    }
    RunSummary summary;
    loop.everySecond([&] {
        const measurement::ReceiverSnapshot snapshot = receiving.tick();
        summary.add(snapshot);
        SnapshotFormat::print(snapshot, json, false);
    });
    loop.onEnd([&](int status) {
        // The connection first: the frames it still draws while it ends belong in the summary.
        receiving.disconnect();
        summary.add(receiving.tick());
        SnapshotFormat::print(summary.receiver(), json, true);
        loop.exit(status);
    });
    loop.endAfter(seconds);
    // Only now that an interrupt ends the run cleanly may anybody learn where to connect.
    const std::string address = receiving.listening().description();
    if (json) {
        ToolOutput::json({{"listening", address}});
    } else {
        ToolOutput::line("listening on " + address);
    }
    const int status = loop.exec();
    if (snapshotPath) {
        writeSnapshot(*picture, *snapshotPath);
    }
    return status;
}

} // namespace orvane::tools
