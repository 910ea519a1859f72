// orvane-link receive: a headless receiver printing its statistics every second.

#include "Commands.h"
#include "Receiving.h"
#include "RunLoop.h"
#include "RunSummary.h"
#include "SnapshotFormat.h"
#include "ToolOutput.h"
#include "link/WireFormat.h"

namespace orvane::tools {

int receive(const Options& options) {
    const HostPort listen = HostPort::parse(
        options.valueOr("--listen", "127.0.0.1:" + std::to_string(link::defaultPort)), "--listen", true);
    const std::optional<double> seconds = options.positiveSeconds("--seconds");
    const bool json = options.has("--json");
    const SinkKind& sink = select(catalog().sinks, Catalog::sinkChoice, options);

    RunLoop loop(sink.needsGuiApplication);
    auto stats = std::make_shared<measurement::ReceiverStats>();
    Receiving receiving(listen, sink, options, stats);
    RunSummary summary;
    loop.everySecond([&] {
        const measurement::ReceiverSnapshot snapshot = receiving.tick();
        summary.add(snapshot);
        SnapshotFormat::print(snapshot, json, false);
    });
    loop.onEnd([&](int status) {
        summary.add(receiving.tick());
        receiving.disconnect();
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
    return loop.exec();
}

} // namespace orvane::tools
